"""A site's own server started with the machine: the unit template
telmar-server@.service (Debian package telmar-server) runs `serve` as the
postgres user, one instance per site, named by the site's escaped path."""
import os
import pwd
import subprocess

from . import common
from .errors import ToolError
from .pg_common import SERVER_OS_USER
from .pg_server import Server

UNIT_TEMPLATE = "telmar-server@.service"


def own_server(site):
    if site.kind() != "postgresql" or site.setting("server") != "${SITE}":
        raise ToolError(f"{site.path} has no server of its own; only such a site's server is started by the unit")
    server = Server(site)
    if not server.has_data():
        raise ToolError(f"{server.data} holds no PostgreSQL data")
    return server


def unit_name(site):
    """The unit instance to enable for this site."""
    server = own_server(site)
    owner = pwd.getpwuid(os.stat(server.data).st_uid).pw_name
    if owner != SERVER_OS_USER:
        raise ToolError(f"the unit runs the server as {SERVER_OS_USER}, but {server.data} belongs to {owner}; "
                        f"a site made by root has its server run by {SERVER_OS_USER}")
    try:
        escaped = subprocess.run(["systemd-escape", "--path", f"--template={UNIT_TEMPLATE}", site.path],
                                 capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise ToolError(f"systemd-escape failed: {error}") from error
    return escaped.stdout.strip()


def serve(site):
    """Becomes the site's postmaster, in the foreground: systemd watches this
    process and hears from it when it accepts connections (sd_notify)."""
    server = own_server(site)
    if common.is_root():
        raise ToolError(f"the server runs as {SERVER_OS_USER}, not as root")
    with open(os.path.join(server.data, "PG_VERSION"), encoding="utf-8") as version_file:
        version = version_file.read().strip()
    # The release that made pgdata, not the newest installed: another one
    # refuses the data folder.
    postgres = f"/usr/lib/postgresql/{version}/bin/postgres"
    if not os.access(postgres, os.X_OK):
        raise ToolError(f"{server.data} is a PostgreSQL {version} data folder: install postgresql-{version}")
    server.remove_stale_pid_file()
    # As `start` gives it, outside the configuration so that the site can move;
    # double quotes keep a path with a comma one folder.
    socket_dir = '"' + server.socket_dir.replace('"', '""') + '"'
    os.execv(postgres, [postgres, "-D", server.data, "-c", f"unix_socket_directories={socket_dir}"])
