"""The kinds of database a site can have, and the backend of a site."""
from .. import common
from ..errors import ToolError
from .postgresql import PostgresqlBackend
from .sqlite import SqliteBackend


BACKENDS = {backend.name: backend for backend in (SqliteBackend(), PostgresqlBackend())}


def backend_of(site):
    kind = site.kind()
    if kind not in BACKENDS:
        raise ToolError(f"unsupported db '{kind}' in {site.path}/{common.SETTINGS_FILE}")
    return BACKENDS[kind]
