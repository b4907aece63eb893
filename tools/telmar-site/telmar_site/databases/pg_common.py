"""PostgreSQL: the names every part shares (roles, databases, files) and how
the tool reaches a server: psql, the server's programs and its OS user."""
import glob
import os
import shutil

from .. import common
from ..errors import EXIT_USAGE, ToolError


DEFAULT_PORT = 5432  # without --listen it only names the socket file
SUPERUSER = "postgres"
ADMIN_ROLE = "telmar_admin"
OWNER_ROLE = "telmar_owner"
STATION_ROLE = "telmar_station"
# The card office: every office login is a member; adjusting a balance is a
# right of its own.
OFFICE_ROLE = "telmar_office"
ADJUST_ROLE = "telmar_office_adjust"
STATION_LOGINS = ("SA", "sa")
TEMPLATE = "telmar_template"
SAMPLE_TEMPLATE = "telmar_template_sample"
DEFAULT_DATABASE = "telmar"
SERVER_OS_USER = "postgres"  # who runs the server when root creates it
# The Unix socket path limit (sun_path) is 108 bytes including the NUL.
SOCKET_PATH_LIMIT = 107
READY_WAIT_SECONDS = 60
START_ATTEMPTS = 3
PG_ISREADY_ACCEPTING, PG_ISREADY_REJECTING = 0, 1
# --listen addresses that stand for every address of the machine.
ANY_ADDRESS = ("*", "0.0.0.0", "::")

STATION_KEY, STATION_CERT, STATION_CA = "station.key", "station.crt", "ca.crt"
SERVER_KEY, SERVER_CERT = "server.key", "server.crt"


def pg_bin():
    """The newest installed PostgreSQL's bin folder."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                   key=lambda path: int(path.split("/")[4]) if path.split("/")[4].isdigit() else 0)
    if not found:
        raise ToolError("no PostgreSQL server found under /usr/lib/postgresql: install the Debian package postgresql")
    return os.path.dirname(found[-1])


def as_server_user(argv):
    """The server refuses to run as root; root runs it as the postgres user."""
    return ["runuser", "-u", SERVER_OS_USER, "--", *argv] if common.is_root() else argv


def conninfo(**values):
    def quoted(value):
        return "'" + str(value).replace("\\", "\\\\").replace("'", "\\'") + "'"
    return " ".join(f"{key}={quoted(value)}" for key, value in values.items() if value != "")


def psql_argv(connection, *options):
    if shutil.which("psql") is None:
        raise ToolError("psql not found: install the Debian package postgresql-client")
    return ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", *options, "-d", connection]


def psql_env():
    # Only what the tool says counts: no PG* settings of the caller's.
    env = {key: value for key, value in os.environ.items() if not key.startswith("PG")}
    env["PGCLIENTENCODING"] = "UTF8"
    env["PGCONNECT_TIMEOUT"] = "10"
    return env


def run_psql(connection, script, what):
    return common.run(psql_argv(connection), input_text=script, env=psql_env(), what=what)


def query(connection, statement, what):
    return common.run(psql_argv(connection, "-At", "-c", statement), env=psql_env(), what=what).stdout


def parse_address(value, option):
    host, sep, port = value.rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise ToolError(f"{option} must be HOST:PORT, e.g. 192.168.1.10:5432", EXIT_USAGE)
    return f"{host.strip('[]')}:{int(port)}"


def server_os_user():
    return SERVER_OS_USER if common.is_root() else common.current_user()


def listen_host(listen):
    return listen.rpartition(":")[0] if listen else ""
