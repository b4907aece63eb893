"""PostgreSQL: a server of the site's own, stations on this machine that use
it through its Unix socket, and stations on other machines that reach it
over TLS with certificates from the site's own authority.

Roles (see db/README.md): telmar_owner (NOLOGIN) owns the databases, tables
and procedures; SA and sa, members of telmar_station, may only read the
tables the plug-in reads and call zorYkt and vekYkt, which run with the
owner's rights; telmar_admin, the tool's own login, is a member of the owner
and never given to a station; postgres, the bootstrap superuser, makes roles
and databases. Over the socket a login is allowed by the OS user (peer, with
an ident map); over TCP only TLS with a station certificate (cert), which
maps to SA or sa and nothing else."""
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import time

from . import common, pgbackrest, pki, schema_versions, sizing
from .backend import Backend
from .common import PROG, Site
from .errors import CouldNotCheck, ToolError

DEFAULT_PORT = 5432  # without --listen it only names the socket file
SUPERUSER = "postgres"
ADMIN_ROLE = "telmar_admin"
OWNER_ROLE = "telmar_owner"
STATION_ROLE = "telmar_station"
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

# Made when missing, so that a server the hotel runs may already have them.
ROLES_SQL = f"""
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{OWNER_ROLE}') THEN
        CREATE ROLE {OWNER_ROLE} NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{STATION_ROLE}') THEN
        CREATE ROLE {STATION_ROLE} NOLOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'SA') THEN
        CREATE ROLE "SA" LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'sa') THEN
        CREATE ROLE sa LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{ADMIN_ROLE}') THEN
        CREATE ROLE {ADMIN_ROLE} LOGIN;
    END IF;
END
$$;
GRANT {STATION_ROLE} TO "SA", sa;
-- A till switched off leaves no session behind for long (see sizing.py).
ALTER ROLE "SA" SET idle_session_timeout = '{sizing.IDLE_SESSION_TIMEOUT}';
ALTER ROLE sa SET idle_session_timeout = '{sizing.IDLE_SESSION_TIMEOUT}';
-- The tool's own login: the owner's rights on the data, and the right to
-- see and end the stations' sessions (revoke); no station holds it.
GRANT {OWNER_ROLE}, pg_read_all_stats, pg_signal_backend TO {ADMIN_ROLE};
"""

# Stations have no business in the server's own databases (on a server of
# the site's own: a hotel's server is the hotel's to lock down).
OWN_SERVER_SQL = """
REVOKE ALL ON DATABASE postgres FROM PUBLIC;
REVOKE ALL ON DATABASE template1 FROM PUBLIC;
"""


def database_grants(database):
    """Database rights are not copied from a template: each gets its own."""
    return (f"REVOKE ALL ON DATABASE {database} FROM PUBLIC;\n"
            f"GRANT CONNECT ON DATABASE {database} TO {STATION_ROLE}, {ADMIN_ROLE};\n")


LEDGER_DISAGREEMENTS = """
SELECT CASE
       WHEN o.Opening IS NULL THEN format('card %s: no opening balance in SavingsCardOpening', s.CardID)
       ELSE format('card %s: Surplus %s, expected %s (opening %s less postings %s)',
                   s.CardID, s.Surplus, o.Opening - p.posted, o.Opening, p.posted)
       END
  FROM SavingsCard s
  LEFT JOIN SavingsCardOpening o ON o.CardID = s.CardID
 CROSS JOIN LATERAL (SELECT coalesce(sum(d.Amount), 0.00)::numeric(14,2) AS posted
                       FROM yktpaydetail d
                      WHERE d.CardNo = s.CardID AND d.AcctType = 4 AND d.cancel = 0) p
 WHERE o.Opening IS NULL OR s.Surplus <> o.Opening - p.posted
 ORDER BY s.CardID;
SELECT (SELECT count(*) FROM SavingsCard) || ' member cards, '
    || (SELECT count(*) FROM yktpaydetail WHERE AcctType = 4 AND cancel = 0)
    || ' standing member-card postings';
"""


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


# ---------------------------------------------------------------- sites

class Server:
    """A site that runs a server of its own: data in pgdata/, socket in run/."""

    def __init__(self, site):
        self.site = site

    @property
    def data(self):
        return self.site.file("pgdata")

    @property
    def socket_dir(self):
        return self.site.file("run")

    @property
    def listen(self):
        return self.site.setting("listen")

    @property
    def port(self):
        return int(self.listen.rpartition(":")[2]) if self.listen else DEFAULT_PORT

    def connection(self, database, user):
        return conninfo(host=self.socket_dir, port=self.port, user=user, dbname=database)

    def superuser(self, database="postgres"):
        return self.connection(database, SUPERUSER)

    def has_data(self):
        return os.path.isfile(os.path.join(self.data, "PG_VERSION"))

    @property
    def pid_file(self):
        return os.path.join(self.data, "postmaster.pid")

    def postmaster_pid(self):
        try:
            with open(self.pid_file, encoding="utf-8") as pid_file:
                return int(pid_file.readline())
        except (OSError, ValueError):
            return None

    def postmaster_alive(self):
        """Whether the process that postmaster.pid names lives. A killed
        server that nobody reaped stays behind as a zombie, which signals
        still reach: it counts as dead."""
        pid = self.postmaster_pid()
        return pid is not None and process_state(pid) not in (None, "Z", "X")

    def remove_stale_pid_file(self):
        """The file of a server that died would stop the next one starting."""
        if os.path.exists(self.pid_file) and not self.postmaster_alive():
            os.remove(self.pid_file)

    def accepts_connections(self, wait_seconds=0):
        """True once the server accepts connections; a server that is
        starting up is waited for, one that does not answer is not."""
        deadline = time.monotonic() + wait_seconds
        while True:
            answer = subprocess.run(["pg_isready", "-q", "-h", self.socket_dir, "-p", str(self.port),
                                     "-U", SUPERUSER, "-d", "postgres"],
                                    capture_output=True).returncode
            if answer == PG_ISREADY_ACCEPTING:
                return True
            if answer != PG_ISREADY_REJECTING or time.monotonic() >= deadline:
                return False
            time.sleep(0.2)

    def running(self):
        return self.postmaster_alive() and self.accepts_connections()

    def start(self):
        """Starts the server and waits until it accepts connections."""
        log = os.path.join(self.data, "server.log")
        # The socket folder is given at start, not written into the
        # configuration, so that the site can be moved.
        argv = as_server_user([f"{pg_bin()}/pg_ctl", "start", "-w", "-t", str(READY_WAIT_SECONDS), "-D", self.data,
                               "-l", log, "-o", f"-c unix_socket_directories='{self.socket_dir}'"])
        self.remove_stale_pid_file()
        # The processes of a server that was killed may hold its shared
        # memory for a moment after it died: they are given that moment.
        for attempt in range(START_ATTEMPTS):
            if subprocess.run(argv, capture_output=True).returncode == 0:
                break
            time.sleep(attempt + 1)
        if not self.accepts_connections(READY_WAIT_SECONDS):
            raise ToolError(f"the server of {self.site.path} did not start or does not accept connections; "
                            f"see {log}")

    def stop(self):
        for mode, seconds in (("fast", 60), ("immediate", 30)):
            if subprocess.run(as_server_user([f"{pg_bin()}/pg_ctl", "stop", "-w", "-t", str(seconds), "-D",
                                              self.data, "-m", mode]), capture_output=True).returncode == 0:
                return
        raise ToolError(f"the server of {self.site.path} did not stop")


def process_state(pid):
    """The state letter of a process (R, S, Z...), None when there is none."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
            return stat.read().rpartition(")")[2].split()[0]
    except (OSError, IndexError):
        return None


def server_of(site):
    """The Server whose socket a postgresql site uses (its own, or that of
    the site named by --server); None for a station on another machine."""
    server = site.setting("server")
    if not server:
        return None
    return Server(site if server == "${SITE}" else Site(server))


class PostgresqlBackend(Backend):
    name = "postgresql"

    # ------------------------------------------------------------ create

    def create(self, site, options):
        if options.admin:
            return create_on_hotel_server(site, options)
        if options.server:
            return self._create_local_station(site, options)
        return self._create_server(site, options)

    def _create_server(self, site, options):
        settings = {"server": "${SITE}", "database": DEFAULT_DATABASE,
                    "stations": str(options.stations or sizing.DEFAULT_STATIONS)}
        if options.listen:
            settings["listen"] = parse_address(options.listen, "--listen")
        if options.group:
            settings["group"] = options.group
        site.add_settings(**settings)
        server = Server(site)
        socket_file = os.path.join(server.socket_dir, f".s.PGSQL.{server.port}")
        if len(socket_file) > SOCKET_PATH_LIMIT:
            raise ToolError(f"the socket path {socket_file} is longer than {SOCKET_PATH_LIMIT} bytes: "
                            "choose a shorter DIR")
        prepare_server_dirs(server, options.created_parents, options.group)
        init_cluster(server, options)
        server.start()
        run_psql(server.superuser(), ROLES_SQL + OWN_SERVER_SQL, "making the roles")
        create_templates(server)
        create_database(server, DEFAULT_DATABASE, options.with_sample)
        write_socket_odbc_config(site, options.pooling, "${SITE}", server.port, DEFAULT_DATABASE)
        contents = f"postgresql server, database {DEFAULT_DATABASE}"
        if options.listen:
            contents += f", TLS on {settings['listen']}"
        return contents + ", " + pgbackrest.configure(site, options.backup_repo or pgbackrest.default_repo(site),
                                                      options.backup_retention or pgbackrest.DEFAULT_RETENTION)

    def _create_local_station(self, site, options):
        path = options.server
        if not os.path.isfile(os.path.join(path, common.SETTINGS_FILE)):
            raise ToolError(f"--server {path} is not a site")
        server_site = Site(path)
        if server_site.setting("db") != "postgresql" or server_site.setting("server") != "${SITE}":
            raise ToolError(f"--server {path} is not a postgresql site with a server of its own")
        server = Server(server_site)
        if not server.running():
            raise ToolError(f"the server of {server_site.path} is not running: {PROG} start {server_site.path}")
        database = options.database or server_site.setting("database")
        owns = "no"
        if options.database and not database_exists(server, database):
            # Recorded before it is made, so that a failed create drops it.
            owns = "yes"
            site.add_settings(server=server_site.path, database=database, owns_database=owns)
            create_database(server, database, options.with_sample)
        if owns == "no":
            site.add_settings(server=server_site.path, database=database, owns_database=owns)
        write_socket_odbc_config(site, options.pooling, server_site.path, server.port, database)
        return f"postgresql on the server of {server_site.path}, database {database}"

    # ------------------------------------------------------------ use

    def _admin_connection(self, site):
        """The tool's own login for a site on this machine, or the hotel
        administrator's connection; an enrolled station has only its
        certificate, so it works as the station."""
        if site.setting("admin"):
            return hotel_connection(site, site.setting("database"))
        server = server_of(site)
        if server is None:
            return station_connection(site)
        return server.connection(site.setting("database"), ADMIN_ROLE)

    def sql(self, site, statement):
        argv = psql_argv(self._admin_connection(site), "-v", "VERBOSITY=terse", "-At", "-F", "|", "-c", statement)
        return 0 if subprocess.run(argv, env=psql_env()).returncode == 0 else 1

    def rows(self, site, statement):
        output = common.run(psql_argv(self._admin_connection(site), "-At", "-F", "\x1f", "-c", statement),
                            env=psql_env(), what="querying the database").stdout
        return [line.split("\x1f") for line in output.splitlines()]

    def ledger(self, site):
        result = subprocess.run(psql_argv(self._admin_connection(site), "-At"), input=LEDGER_DISAGREEMENTS,
                                env=psql_env(), capture_output=True, text=True, encoding="utf-8")
        if result.returncode != 0:
            raise CouldNotCheck(result.stderr.strip() or f"psql exited {result.returncode}")
        lines = result.stdout.splitlines()
        return lines[:-1], lines[-1]

    def warnings(self, site):
        """A server of the site's own that has more stations than it was
        sized for: enrolled, or connected now."""
        if site.setting("server") != "${SITE}":
            return []
        planned = int(site.setting("stations") or sizing.stations_for(
            int(query(self._admin_connection(site), "SHOW max_connections", "reading max_connections"))))
        connected = int(query(self._admin_connection(site),
                              "SELECT count(*) FROM pg_stat_activity WHERE usename IN ('SA', 'sa')",
                              "counting the stations' sessions"))
        found = []
        if connected > planned * sizing.CONNECTIONS_PER_STATION:
            found.append(f"{connected} station sessions are open; the server is sized for {planned} stations")
        if site.setting("listen"):
            enrolled = sum(1 for c in pki.station_certificates(site) if not c["revoked"])
            if enrolled > planned:
                found.append(f"{enrolled} stations are enrolled; the server is sized for {planned}")
        if found:
            found.append(f"size it anew: docs/operations.md (max_connections = stations x "
                         f"{sizing.CONNECTIONS_PER_STATION} + {sizing.RESERVED})")
        return found + pgbackrest.warnings(site)

    def backup(self, site, path, full=False):
        return pgbackrest.backup(site, path, full)

    def restore(self, site, path, to=""):
        return pgbackrest.restore(site, path, to)

    def backups(self, site):
        return pgbackrest.backups(site)

    def schema_version(self, site):
        from . import pg_upgrade  # which needs this module whole
        return pg_upgrade.version_at(self._admin_connection(site))

    def upgrade(self, site):
        from . import pg_upgrade
        return pg_upgrade.upgrade(site)

    def outcome(self, site, request):
        if not re.fullmatch(r"[0-9a-f]{32}", request):
            raise ToolError(f"not a request identifier: {request}")
        answer = query(self._admin_connection(site), f"SELECT telmar_outcome.outcome_of('{request}')",
                       f"asking the outcome of request {request}").strip()
        if answer not in ("done", "void"):
            raise ToolError(f"the server gave no outcome for request {request}")
        return answer

    def _own_server(self, site, command):
        """The site's own server, or None with the words for a site without one."""
        server = server_of(site)
        if site.setting("admin"):
            return None, f"the server of {site.path} is the hotel's own: {command} it there"
        if server is None:
            return None, f"the server of {site.path} is at {site.setting('connect')}, on another machine"
        if server.site.path != site.path:
            owner = server.site.path
            return None, f"the server of {site.path} belongs to the site {owner}: {PROG} {command} {owner}"
        if not server.has_data():
            raise ToolError(f"{site.path} has no server data (pgdata): destroy it and create it again")
        return server, ""

    def start(self, site):
        server, other = self._own_server(site, "start")
        if server is None:
            return other
        if server.postmaster_alive():
            if server.accepts_connections(READY_WAIT_SECONDS):
                return f"the server of {site.path} is already running"
            raise ToolError(f"the server of {site.path} does not accept connections, though its "
                            f"pgdata/postmaster.pid names a live process: stop that process or remove the "
                            f"file if no server runs; see {server.data}/server.log")
        server.start()
        return f"started the server of {site.path}"

    def stop(self, site):
        server, other = self._own_server(site, "stop")
        if server is None:
            return other
        if not server.postmaster_alive():
            return f"the server of {site.path} is not running"
        server.stop()
        return f"stopped the server of {site.path}"

    def destroy(self, site):
        """Whatever is there of a site's server or database, even of a create
        that was interrupted; a server already gone is no error."""
        if site.setting("admin"):
            drop_hotel_database(site)
            return
        server = server_of(site)
        if server is None:
            print(f"the certificate of the station {site.setting('station')} stays valid until it is revoked "
                  f"on the server: {PROG} revoke SERVERSITE {site.setting('station')}")
            return
        if server.site.path == site.path:
            if server.postmaster_alive():
                server.stop()
            pgbackrest.tell_where_backups_stay(site)
            return
        database = site.setting("database")
        if site.setting("owns_database") != "yes" or not database:
            return
        if os.path.isdir(server.site.path) and server.running():
            run_psql(server.superuser(), f"DROP DATABASE IF EXISTS {database} WITH (FORCE);",
                     f"dropping the database {database} on the server of {server.site.path}")
        else:
            print(f"{PROG}: the server of {server.site.path} is not running; the database {database} stays there",
                  file=sys.stderr)


# ---------------------------------------------------------------- a server the hotel runs
#
# Given an administrator's connection (a superuser, key=value form), the
# roles are made where missing and the database is made there with its
# schema; the server itself, its access rules and its TLS stay the hotel's.
# The connection is kept in site.ini (private: put any password in the
# administrator's ~/.pgpass, not in the connection).

def hotel_connection(site, database):
    # A later keyword wins in a libpq connection string.
    return f"{site.setting('admin')} dbname={database}"


def connection_settings(admin):
    """host and port of a key=value connection string, with libpq's defaults."""
    settings = dict(re.findall(r"(\w+)\s*=\s*('(?:[^'\\]|\\.)*'|\S+)", admin))
    if "password" in settings:
        raise ToolError("--admin: keep the password out of the connection (use ~/.pgpass)")
    return (settings.get("host", "/var/run/postgresql").strip("'"), settings.get("port", str(DEFAULT_PORT)).strip("'"))


def create_on_hotel_server(site, options):
    host, port = connection_settings(options.admin)
    database = options.database or DEFAULT_DATABASE
    os.chmod(site.file(common.SETTINGS_FILE), 0o600)
    site.add_settings(admin=options.admin, database=database)
    run_psql(hotel_connection(site, "postgres"), ROLES_SQL, "making the roles")
    if database_exists_at(hotel_connection(site, "postgres"), database):
        raise ToolError(f"the database {database} exists already on that server: choose another with --database")
    # Recorded before it is made, so that a failed create drops it.
    site.add_settings(owns_database="yes")
    run_psql(hotel_connection(site, "postgres"),
             f"CREATE DATABASE {database} OWNER {OWNER_ROLE};\n" + database_grants(database),
             f"making the database {database}")
    scripts = SCHEMA_SCRIPTS + ((SAMPLE_SCRIPT,) if options.with_sample else ())
    run_psql(hotel_connection(site, database), owner_script(*scripts) + schema_versions.STAMP_SQL,
             "loading the schema, procedures and privileges")
    write_driver(site, options.pooling)
    common.write_odbc_ini(site, "PostgreSQL Unicode", [("Servername", host), ("Port", port), ("Database", database)])
    return f"postgresql on the server at {host}:{port}, database {database}"


def drop_hotel_database(site):
    database = site.setting("database")
    if site.setting("owns_database") == "yes" and database:
        run_psql(hotel_connection(site, "postgres"), f"DROP DATABASE IF EXISTS {database} WITH (FORCE);",
                 f"dropping the database {database}")


# ---------------------------------------------------------------- the server

def parse_address(value, option):
    host, sep, port = value.rpartition(":")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise ToolError(f"{option} must be HOST:PORT, e.g. 192.168.1.10:5432")
    return f"{host.strip('[]')}:{int(port)}"


def prepare_server_dirs(server, created_parents, group):
    """The folders the server writes belong to the user it runs as, and that
    user must be able to reach them; the socket folder is nobody else's
    (or the site's group's)."""
    os.mkdir(server.data, 0o700)
    os.mkdir(server.socket_dir, 0o700)
    if group:
        os.chown(server.socket_dir, -1, common.group_id(group))
        os.chmod(server.socket_dir, 0o750)
    if not common.is_root():
        return
    if subprocess.run(["id", SERVER_OS_USER], capture_output=True).returncode != 0:
        raise ToolError(f"the system user {SERVER_OS_USER} is missing: install the Debian package postgresql")
    for path in (server.data, server.socket_dir):
        shutil.chown(path, user=SERVER_OS_USER)
    path = server.site.path
    while path != "/":
        if subprocess.run(["runuser", "-u", SERVER_OS_USER, "--", "test", "-x", path]).returncode != 0:
            if path not in created_parents and path != server.site.path:
                raise ToolError(f"the server runs as the user {SERVER_OS_USER}, who cannot enter {path}: "
                                "make it traversable (chmod o+x) or choose another place")
            os.chmod(path, os.stat(path).st_mode | 0o001)
        path = os.path.dirname(path)


def server_os_user():
    return SERVER_OS_USER if common.is_root() else common.current_user()


def access_rules(listen):
    rules = ["# Over the Unix socket: only the OS users that pg_ident.conf maps (peer).",
             "local all all peer map=local"]
    if listen:
        rules += ["# Over TCP: TLS only, and only a station certificate of the site's own",
                  "# authority that is not revoked; it maps to SA or sa (cert).",
                  'hostssl all "SA",sa 0.0.0.0/0 cert map=stations',
                  'hostssl all "SA",sa ::/0 cert map=stations']
    return "\n".join(rules) + "\n"


def ident_map(group):
    owner = common.current_user()
    lines = ["# MAP  OS user or certificate name  database login"]
    for os_user in dict.fromkeys((owner, server_os_user())):
        lines.append(f"local  {os_user}  {SUPERUSER}")
    lines += [f"local  {owner}  {login}" for login in (ADMIN_ROLE, *STATION_LOGINS)]
    if group:
        # The socket folder lets in the group's members only; they are stations.
        lines += [f"local  /^.*$  {login}" for login in STATION_LOGINS]
    lines += [f"stations  /^.+$  {login}" for login in STATION_LOGINS]
    return "\n".join(lines) + "\n"


def init_cluster(server, options):
    initdb_log = server.site.file("initdb.log")
    with open(initdb_log, "w") as log:
        status = subprocess.run(as_server_user([f"{pg_bin()}/initdb", "-D", server.data, "-U", SUPERUSER,
                                                "-A", "peer", "-E", "UTF8", "--no-locale"]),
                                stdout=log, stderr=subprocess.STDOUT).returncode
    if status != 0:
        raise ToolError(f"initdb failed; see {initdb_log}")
    os.remove(initdb_log)
    config = ["\n# TELMAR site: the socket file is named by the port.",
              f"listen_addresses = '{listen_host(options.listen)}'", f"port = {server.port}",
              *sizing.server_settings(options.stations or sizing.DEFAULT_STATIONS)]
    if options.listen:
        pki.make_authority(server.site)
        names = [name for name in (listen_host(options.listen), *options.server_names, socket.gethostname())
                 if name not in ANY_ADDRESS]
        common.write_private(server.site.file(pki.CA_DIR, SERVER_NAMES), "\n".join(names) + "\n")
        install_server_certificate(server)
        for name, source in (("ca.crt", pki.CA_CERT), ("crl.pem", pki.CRL)):
            install_server_file(server, os.path.join(pki.ca_dir(server.site), source), name)
        config += ["ssl = on", f"ssl_cert_file = '{SERVER_CERT}'", f"ssl_key_file = '{SERVER_KEY}'",
                   "ssl_ca_file = 'ca.crt'", "ssl_crl_file = 'crl.pem'", "ssl_min_protocol_version = 'TLSv1.2'"]
    write_server_file(server, "pg_hba.conf", access_rules(options.listen))
    write_server_file(server, "pg_ident.conf", ident_map(options.group))
    with open(os.path.join(server.data, "postgresql.conf"), "a", encoding="utf-8") as conf:
        conf.write("\n".join(config) + "\n")


SERVER_NAMES = "server.names"


def install_server_certificate(server):
    """A new key and certificate for the server, with the names it was
    created with; the key is kept only where the server reads it."""
    with open(server.site.file(pki.CA_DIR, SERVER_NAMES), encoding="utf-8") as names:
        names = names.read().split()
    key, cert = (server.site.file(pki.CA_DIR, name) for name in (SERVER_KEY, SERVER_CERT))
    pki.issue_server(server.site, names, key, cert)
    for name, source in ((SERVER_KEY, key), (SERVER_CERT, cert)):
        install_server_file(server, source, name)
    os.remove(key)


def renew_server_certificate(server_site):
    server = listening_server(server_site)
    install_server_certificate(server)
    reload_configuration(server)
    expires = pki.issued(server_site)[-1]["expires"]
    return f"renewed the certificate of the server of {server_site.path}: it expires {expires}"


def listen_host(listen):
    return listen.rpartition(":")[0] if listen else ""


def write_server_file(server, name, text):
    path = os.path.join(server.data, name)
    common.write_private(path, text)
    if common.is_root():
        shutil.chown(path, user=SERVER_OS_USER, group=SERVER_OS_USER)


def install_server_file(server, source, name):
    with open(source, encoding="utf-8") as text:
        write_server_file(server, name, text.read())


def owner_script(*scripts):
    """Scripts run as the owner role, so that it owns what they make."""
    return f"SET ROLE {OWNER_ROLE};\n" + "".join(common.read_sql(*script) for script in scripts)


SCHEMA_SCRIPTS = (("postgresql", "schema.sql"), ("postgresql", "outcome.sql"), ("postgresql", "procedures.sql"),
                  ("postgresql", "privileges.sql"))
SAMPLE_SCRIPT = ("sample.sql",)


def create_templates(server):
    """Two template databases, one with the schema and procedures, one with
    the sample data as well: a new database is then a quick copy."""
    run_psql(server.superuser(), f"CREATE DATABASE {TEMPLATE} OWNER {OWNER_ROLE};", "making the template")
    run_psql(server.superuser(TEMPLATE), owner_script(*SCHEMA_SCRIPTS) + schema_versions.STAMP_SQL,
             "loading the schema, procedures and privileges")
    run_psql(server.superuser(), f"CREATE DATABASE {SAMPLE_TEMPLATE} TEMPLATE {TEMPLATE} OWNER {OWNER_ROLE};",
             "making the sample template")
    run_psql(server.superuser(SAMPLE_TEMPLATE), owner_script(SAMPLE_SCRIPT), "loading the sample data")
    # Nobody connects to a template, so copying one never waits.
    run_psql(server.superuser(), "".join(
        f"ALTER DATABASE {name} IS_TEMPLATE true ALLOW_CONNECTIONS false;\n" + database_grants(name)
        for name in (TEMPLATE, SAMPLE_TEMPLATE)), "closing the templates")


def create_database(server, database, with_sample):
    template = SAMPLE_TEMPLATE if with_sample else TEMPLATE
    run_psql(server.superuser(), f"CREATE DATABASE {database} TEMPLATE {template} OWNER {OWNER_ROLE};\n"
             + database_grants(database), f"making the database {database}")


def database_exists(server, database):
    return database_exists_at(server.superuser(), database)


def database_exists_at(connection, database):
    return query(connection, f"SELECT 1 FROM pg_database WHERE datname = '{database}'",
                 "looking up a database").strip() == "1"


def write_socket_odbc_config(site, pooling, server_path, port, database):
    """A Servername that starts with / is the folder of the server's Unix
    socket; Port names the socket file in it. The user comes from the
    connection string."""
    write_driver(site, pooling)
    common.write_odbc_ini(site, "PostgreSQL Unicode", [("Servername", f"{server_path}/run"), ("Port", str(port)),
                                                       ("Database", database)])


def write_driver(site, pooling):
    common.write_odbcinst(site, pooling, "PostgreSQL Unicode", "PostgreSQL ODBC driver (Unicode)",
                          common.odbc_driver_path("PostgreSQL Unicode", "odbc-postgresql"))


# ---------------------------------------------------------------- stations on other machines

STATION_NAME_CHARS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")


def listening_server(site):
    if site.setting("db") != "postgresql" or site.setting("server") != "${SITE}" or not site.setting("listen"):
        raise ToolError(f"{site.path} is not a postgresql server site that listens for stations "
                        f"(create it with --listen)")
    return Server(site)


def station_connection(site):
    """How an enrolled station connects: TLS, the server's certificate and
    name checked in full, its own certificate presented."""
    host, _, port = site.setting("connect").rpartition(":")
    return conninfo(host=host, port=port, dbname=site.setting("database"), user="SA", sslmode="verify-full",
                    sslcert=site.file(STATION_CERT), sslkey=site.file(STATION_KEY),
                    sslrootcert=site.file(STATION_CA))


def enrol_station(server_site, station_dir, name, connect):
    server = listening_server(server_site)
    if not name or len(name) > 63 or not set(name) <= STATION_NAME_CHARS:
        raise ToolError("enrol: --name must be 1 to 63 letters, digits, '-', '_' or '.'")
    host = listen_host(server.listen)
    default = f"{socket.gethostname() if host in ANY_ADDRESS else host}:{server.port}"
    connect = parse_address(connect or default, "--connect")
    created = not os.path.isdir(station_dir)
    with common.private_files():
        os.makedirs(station_dir, exist_ok=True)
    station = Site(station_dir)
    os.chmod(station.path, 0o700)
    try:
        common.write_text(station.file(common.SETTINGS_FILE), "[site]\ndb=postgresql\n")
        station.add_settings(connect=connect, database=server_site.setting("database"), station=name)
        common.write_iccom(station)
        serial = pki.issue_station(server_site, name, station.file(STATION_KEY), station.file(STATION_CERT))
        shutil.copyfile(os.path.join(pki.ca_dir(server_site), pki.CA_CERT), station.file(STATION_CA))
        write_driver(station, "on")
        host, _, port = connect.rpartition(":")
        # libpq's own options go through psqlODBC's pqopt; ${SITE} is the
        # station folder wherever it was copied to, quoted for a path with
        # spaces.
        common.write_odbc_ini(station, "PostgreSQL Unicode", [
            ("Servername", host), ("Port", port), ("Database", server_site.setting("database")),
            ("SSLMode", "verify-full"),
            ("pqopt", f"sslcert='${{SITE}}/{STATION_CERT}' sslkey='${{SITE}}/{STATION_KEY}' "
                      f"sslrootcert='${{SITE}}/{STATION_CA}'")])
    except BaseException:
        if created:
            shutil.rmtree(station.path, ignore_errors=True)
        raise
    return f"enrolled station {name} (certificate {serial}) in {station.path}: copy it to the station; it connects to {connect}"


def list_stations(server_site):
    listening_server(server_site)
    return [f"{c['name']}\t{c['serial']}\texpires {c['expires']}\t{'revoked' if c['revoked'] else 'valid'}"
            for c in pki.station_certificates(server_site)]


def revoke_station(server_site, name, serial=""):
    """Revokes the station's certificates (or the one with that serial),
    has the server read the new list, and ends the sessions they opened."""
    server = listening_server(server_site)
    serials = [c["serial"] for c in pki.station_certificates(server_site)
               if c["name"] == name and not c["revoked"] and serial.upper() in ("", c["serial"])]
    if not serials:
        raise ToolError(f"no valid certificate of a station named {name}" + (f" with serial {serial}" if serial else "")
                        + f": see {PROG} stations {server_site.path}")
    for each in serials:
        pki.revoke(server_site, each)
    pki.write_crl(server_site)
    install_server_file(server, os.path.join(pki.ca_dir(server_site), pki.CRL), "crl.pem")
    reload_configuration(server)
    decimal = ", ".join(str(int(each, 16)) for each in serials)
    ended = query(server.superuser(), f"SELECT count(pg_terminate_backend(pid)) FROM pg_stat_ssl"
                                      f" WHERE client_serial IN ({decimal})", "ending the station's sessions")
    return f"revoked station {name} ({len(serials)} certificate(s)); ended {ended.strip()} open session(s)"


def reload_configuration(server):
    """Reloads and waits until new sessions see the reload, so that the new
    revocation list applies to the next connection."""
    before = query(server.superuser(), "SELECT pg_conf_load_time()", "reading the load time")
    query(server.superuser(), "SELECT pg_reload_conf()", "reloading the server's configuration")
    for _ in range(100):
        if query(server.superuser(), "SELECT pg_conf_load_time()", "reading the load time") != before:
            return
        time.sleep(0.1)
    raise ToolError(f"the server of {server.site.path} did not reload its configuration")
