"""PostgreSQL: a server of the site's own: its folders, its cluster and
access rules, its TLS certificate, starting and stopping it."""
import os
import shlex
import shutil
import socket
import subprocess
import time

from . import sizing
from .. import common
from ..access import pki
from ..common import Site
from ..errors import EXIT_USAGE, ToolError
from ..safety import account
from .pg_common import (ADMIN_ROLE, ANY_ADDRESS, DEFAULT_PORT, PG_ISREADY_ACCEPTING, PG_ISREADY_REJECTING,
                        READY_WAIT_SECONDS, SERVER_CERT, SERVER_KEY, SERVER_OS_USER, START_ATTEMPTS, STATION_LOGINS,
                        SUPERUSER, as_server_user, conninfo, listen_host, parse_address, pg_bin, query,
                        server_os_user)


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
            return int(account.read_text(self.pid_file, limit=4096).partition("\n")[0])
        except (OSError, ValueError, ToolError):
            return None

    def postmaster_alive(self):
        """Whether the process that postmaster.pid names lives. A killed
        server that nobody reaped stays behind as a zombie, which signals
        still reach: it counts as dead."""
        pid = self.postmaster_pid()
        return pid is not None and process_state(pid) not in (None, "Z", "X")

    def remove_stale_pid_file(self):
        """The file of a server that died would stop the next one starting."""
        if os.path.lexists(self.pid_file) and not self.postmaster_alive():
            account.remove(self.pid_file)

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
        self.start_with([])

    def start_with(self, options):
        """Starts the server with `options` for postgres and waits until it
        accepts connections."""
        log = os.path.join(self.data, "server.log")
        # The socket folder is given at start, not written into the
        # configuration, so that the site can be moved. pg_ctl hands the
        # options to a shell.
        options = ["-c", f"unix_socket_directories={self.socket_dir}", *options]
        argv = as_server_user([f"{pg_bin()}/pg_ctl", "start", "-w", "-t", str(READY_WAIT_SECONDS), "-D", self.data,
                               "-l", log, "-o", " ".join(shlex.quote(option) for option in options)])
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
        wake_archive_timer(self)

    def stop(self):
        for mode, seconds in (("fast", 60), ("immediate", 30)):
            if subprocess.run(as_server_user([f"{pg_bin()}/pg_ctl", "stop", "-w", "-t", str(seconds), "-D",
                                              self.data, "-m", mode]), capture_output=True).returncode == 0:
                return
        raise ToolError(f"the server of {self.site.path} did not stop")


def wake_archive_timer(server):
    """A server just started may not close a segment on archive_timeout
    until its first checkpoint is due, minutes later: a reload wakes its
    checkpointer, which keeps the timer from then on."""
    query(server.superuser(), "SELECT pg_reload_conf()", "waking the server's checkpointer")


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


def access_rules(listen):
    rules = ["# Over the Unix socket: only the OS users that pg_ident.conf maps (peer).",
             "local all all peer map=local"]
    if listen:
        rules += ["# Over TCP: TLS only, and only a station certificate of the site's own",
                  "# authority that is not revoked; it maps to SA or sa (cert).",
                  'hostssl all "SA",sa 0.0.0.0/0 cert map=stations',
                  'hostssl all "SA",sa ::/0 cert map=stations',
                  "# The card office: a certificate named office:NAME logs in as office_NAME.",
                  "hostssl all +telmar_office 0.0.0.0/0 cert map=office",
                  "hostssl all +telmar_office ::/0 cert map=office"]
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
    # Station names only: the cluster's machines (KIND:NAME) map to nothing here.
    lines += [f"stations  /^[A-Za-z0-9._-]+$  {login}" for login in STATION_LOGINS]
    lines.append("office  /^office:([a-z][a-z0-9_]*)$  office_\\1")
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
        config += tls_settings(server, options.listen, options.server_names)
    write_server_file(server, "pg_hba.conf", access_rules(options.listen))
    write_server_file(server, "pg_ident.conf", ident_map(options.group))
    append_server_file(server, "postgresql.conf", "\n".join(config) + "\n")


def tls_settings(server, listen, server_names):
    """The site's authority and the server's certificate for stations on
    other machines; the settings that make the server use them."""
    pki.make_authority(server.site)
    names = [name for name in (listen_host(listen), *server_names, socket.gethostname()) if name not in ANY_ADDRESS]
    common.write_private(server.site.file(pki.CA_DIR, SERVER_NAMES), "\n".join(names) + "\n")
    install_server_certificate(server)
    for name, source in (("ca.crt", pki.CA_CERT), ("crl.pem", pki.CRL)):
        install_server_file(server, os.path.join(pki.ca_dir(server.site), source), name)
    return ["ssl = on", f"ssl_cert_file = '{SERVER_CERT}'", f"ssl_key_file = '{SERVER_KEY}'",
            "ssl_ca_file = 'ca.crt'", "ssl_crl_file = 'crl.pem'", "ssl_min_protocol_version = 'TLSv1.2'"]


def start_listening(server, listen, server_names):
    """Makes a server that took only local stations take stations on other
    machines too, over TLS with certificates, keeping its data: its
    authority, certificate and access rules, then a restart."""
    listen = parse_address(listen, "ADDRESS:PORT")
    if int(listen.rpartition(":")[2]) != server.port:
        raise ToolError(f"the server's socket, which the stations on this machine use, is named by its port "
                        f"{server.port}: listen on {listen_host(listen)}:{server.port}", EXIT_USAGE)
    config = ["\n# TELMAR site: stations on other machines too, over TLS.",
              f"listen_addresses = '{listen_host(listen)}'", *tls_settings(server, listen, server_names)]
    write_server_file(server, "pg_hba.conf", access_rules(listen))
    append_server_file(server, "postgresql.conf", "\n".join(config) + "\n")
    server.site.add_settings(listen=listen)
    if server.postmaster_alive():
        server.stop()
    server.start()
    return listen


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


def write_server_file(server, name, text):
    account.write_file(os.path.join(server.data, name), text)


def server_file_text(server, name):
    return account.read_text(os.path.join(server.data, name))


def append_server_file(server, name, text):
    write_server_file(server, name, server_file_text(server, name) + text)


def install_server_file(server, source, name):
    with open(source, encoding="utf-8") as text:
        write_server_file(server, name, text.read())


def reload_configuration(server):
    reload_and_wait(server.superuser(), f"the server of {server.site.path}")


def reload_and_wait(connection, what):
    """Reloads and waits until new sessions see the reload, so that the new
    revocation list applies to the next connection."""
    before = query(connection, "SELECT pg_conf_load_time()", "reading the load time")
    query(connection, "SELECT pg_reload_conf()", "reloading the server's configuration")
    for _ in range(100):
        if query(connection, "SELECT pg_conf_load_time()", "reading the load time") != before:
            return
        time.sleep(0.1)
    raise ToolError(f"{what} did not reload its configuration")
