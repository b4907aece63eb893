"""Schema versions and the steps between them, for both kinds of database.

Each database records its version in TelmarSchema (from release 0.3.0 on);
releases before that recorded none and are told by what they hold. An
upgrade runs the steps db/upgrade/<kind>/<N>.sql from the database's version
to this release's, then makes the code objects (procedures, triggers, the
outcome record, rights) anew from this release's scripts, and writes the
version row last, all in one transaction."""
from .. import common, release
from ..common import PROG
from ..errors import ToolError

CURRENT = release.SCHEMA_VERSION
# The releases that made each schema version, for messages.
RELEASES = {1: "0.1.0", 2: "0.2.0", 3: "0.3.0"}

STAMP_SQL = (f"INSERT INTO TelmarSchema (Id, Version, Release) VALUES (1, {CURRENT}, '{release.RELEASE}')\n"
             "    ON CONFLICT (Id) DO UPDATE SET Version = excluded.Version, Release = excluded.Release;\n")


def made_by(version):
    return f"schema version {version} (release {RELEASES.get(version, 'unknown')})"


def steps(kind, found, where):
    """The step scripts that bring a `kind` database of version `found` to
    this release's; refuses a database newer than this tool."""
    if found > CURRENT:
        raise ToolError(f"{where} holds schema version {found}, newer than this {PROG} ({release.RELEASE}, "
                        f"schema version {CURRENT}): use the {PROG} of the release that wrote it")
    return "".join(common.read_sql("upgrade", kind, f"{version}.sql") for version in range(found + 1, CURRENT + 1))


def summary(where, found):
    return f"upgraded {where} from {made_by(found)} to schema version {CURRENT} (release {release.RELEASE})"


def up_to_date(where):
    return f"{where} holds schema version {CURRENT} already (release {release.RELEASE}): nothing to do"


def report(version, written_by):
    """What `check` says of a database's version."""
    line = f"schema version {version}"
    line += f", written by release {written_by}" if written_by else f" (release {RELEASES.get(version, 'unknown')})"
    if version < CURRENT:
        line += f"; this {PROG} speaks {CURRENT}: stations refuse it until it is upgraded ({PROG} upgrade)"
    elif version > CURRENT:
        line += f"; newer than this {PROG} ({CURRENT})"
    return line
