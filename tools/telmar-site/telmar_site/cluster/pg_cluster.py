"""PostgreSQL as a cluster: one node per machine, each running PostgreSQL
under Patroni and a member of etcd, Patroni's consensus store. One node is
the primary; the others stream its WAL, one of them synchronously, and a
commit waits until that standby has it (strict synchronous mode: with no
synchronous standby nothing commits). When the primary dies, Patroni
promotes the synchronous standby; the old primary, once back, is rewound
(pg_rewind) and follows the new one.

The cluster site (SRV) keeps the authorities, the administrator's
certificates and one folder per node (SRV/nodes/NAME) to copy onto that
node's machine. Every connection between machines is TLS:
  - stations, replication, pg_rewind and the tool to PostgreSQL: the site's
    authority (ca/), as for a single server; nodes log in as
    telmar_replicator and telmar_rewind with certificates named node:NAME,
    the tool as telmar_admin with admin:telmar;
  - etcd's clients and peers and Patroni's REST API: the cluster's own
    authority (internal/ca), which issues no station certificate, so a
    station's key opens neither."""
import datetime
import ipaddress
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from .. import common
from ..access import pki
from ..backups import pgbackrest
from ..databases import sizing
from ..common import PROG, Site
from ..errors import ToolError
from ..databases.pg_common import (ADMIN_ROLE, DEFAULT_DATABASE, DEFAULT_PORT, SERVER_OS_USER, STATION_CA, SUPERUSER, conninfo,
                        pg_bin, server_os_user)
from ..databases.pg_schema import OWN_SERVER_SQL, ROLES_SQL, database_copy_sql, template_steps
from ..databases.pg_server import ident_map, process_state, reload_and_wait
from ..access.pg_stations import end_sessions, refuse_bad_station_name, revoke_certificates, write_station_folder
from ..safety import account, processes

NODES_DIR = "nodes"
INTERNAL_DIR = "internal"   # the cluster's own authority: internal/ca
ADMIN_DIR = "admin"
REST_PORT = 8008
ETCD_CLIENT_PORT, ETCD_PEER_PORT = 2379, 2380
REPLICATION_ROLE, REWIND_ROLE = "telmar_replicator", "telmar_rewind"
ADMIN_NAME = "admin:telmar"
NODE_KEY, NODE_CERT = "node.key", "node.crt"
PROCESSES = ("etcd", "patroni")
STOP_WAIT_SECONDS = 60
# How long a node restarted to take up new certificates has to rejoin.
RESTART_WAIT_SECONDS = 180

# How fast a dead primary is noticed. Patroni's leader lease lasts `ttl`
# seconds and is renewed every `loop_wait`; a failover starts once it has
# run out. A primary that cannot reach etcd or its own server for
# `retry_timeout` seconds steps down (Patroni wants ttl >= loop_wait + 2 *
# retry_timeout). `standard` is Patroni's own default; `fast` is for a
# LAN that never stalls for two seconds (and the tests on one machine): a
# stall that long makes the primary step down, one longer than the lease
# fails over. With a loop of 1 s Patroni does not watch the leader key
# between rounds (it does when a second or more is left): a standby looks
# again within the second. Watching would tell it at once, but in a
# switchover it then wakes while the key is between the old primary and
# the new, and a standby that finds no primary and a switchover under way
# waits 2 s before it follows anyone, while commits wait for it.
DETECTION = {"standard": {"ttl": 30, "loop_wait": 10, "retry_timeout": 10},
             "fast": {"ttl": 5, "loop_wait": 1, "retry_timeout": 2}}

# etcd's own leader: it beats every ETCD_HEARTBEAT_MS and a member that
# misses beats for ETCD_ELECTION_MS starts an election (etcd's defaults are
# 100 and 1000). On a LAN a beat takes well under a millisecond; half a
# second still rides out a member starved of its processor for a moment.
ETCD_HEARTBEAT_MS, ETCD_ELECTION_MS = 100, 500

# A standby that lost its primary, or was refused by it, tries again after
# this (PostgreSQL's default is 5 s). A standby being promoted finishes
# recovery only once such a wait is over, and the standby left over
# connects to the new primary before that one has made its replication
# slot: each wait is pure delay in a failover.
WAL_RETRY_INTERVAL = "250ms"

# Patroni's watchdog (where the machine has one the postgres user may use)
# resets the machine when Patroni has not renewed the lease for `ttl` less
# this many seconds: with the fast lease, its default of 5 s would leave
# no time at all, and Patroni would run without it.
WATCHDOG_SAFETY_MARGIN = {"standard": 5, "fast": 2}

# Run by Patroni (ACTION ROLE SCOPE) whenever the node's role changes. A
# new primary's Patroni makes the standbys' replication slots only once it
# has seen the promotion through, a second or two later; until then the
# standby left over is refused its slot, and strict synchronous mode holds
# every commit. The node makes them itself as soon as it takes writes
# (Patroni then keeps them as its own).
ROLE_CHANGE_SH = """#!/bin/sh
# Written by telmar-site at every start of the node.
[ "$2" = master ] || [ "$2" = primary ] || exit 0
run="$(dirname "$0")/run"
tries=0
until [ "$(psql -X -At -h "$run" -U {superuser} -d postgres -c 'SELECT pg_is_in_recovery()' 2>/dev/null)" = f ]; do
  tries=$((tries + 1))
  [ "$tries" -le 100 ] || exit 1
  sleep 0.05
done
exec psql -X -q -o /dev/null -h "$run" -U {superuser} -d postgres -c "SELECT pg_create_physical_replication_slot(name) \
  FROM (VALUES {slots}) AS standby(name) WHERE name NOT IN (SELECT slot_name FROM pg_replication_slots)"
"""


# ---------------------------------------------------------------- the site

def is_cluster(site):
    return site.setting("cluster") == "yes"


def is_node(site):
    return bool(site.setting("cluster_node"))


def cluster_site(path):
    site = Site.existing(path)
    if not is_cluster(site):
        raise ToolError(f"{site.path} is not a cluster site ({PROG} cluster create)")
    return site


def node_site(path):
    site = Site.existing(path)
    if not is_node(site):
        raise ToolError(f"{site.path} is not a cluster node's folder ({PROG} cluster create makes them in "
                        f"SRV/{NODES_DIR})")
    return site


def parse_nodes(values):
    """NAME=ADDRESS, one per node: the addresses differ, since the stations'
    driver takes one port for every host."""
    nodes = []
    for value in values:
        name, sep, address = value.partition("=")
        if not sep or not address:
            raise ToolError("--node must be NAME=ADDRESS, e.g. db1=192.168.1.11")
        refuse_bad_station_name(name)
        nodes.append((name, address))
    if len(nodes) < 2:
        raise ToolError("a cluster needs at least two --node (three keep taking payments when one dies)")
    for what, values in (("name", [n for n, _ in nodes]), ("address", [a for _, a in nodes])):
        if len(set(values)) != len(values):
            raise ToolError(f"every --node needs a {what} of its own")
    return nodes


def node_list(site):
    return [tuple(entry.split("=", 1)) for entry in site.setting("nodes").split(",")]


def internal_authority(site):
    """The cluster's own authority, kept as a site of its own inside SRV."""
    return Site(site.file(INTERNAL_DIR))


# ---------------------------------------------------------------- create

def create(path, nodes, stations, detection, with_sample, backup_repo="", backup_retention=0):
    if os.path.exists(path) and os.listdir(path):
        raise ToolError(f"{path} exists and is not empty; refusing to overwrite it")
    created = not os.path.exists(path)
    missing = []
    parent = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(parent):
        missing.append(parent)
        parent = os.path.dirname(parent)
    os.makedirs(path, exist_ok=True)
    # The server's OS user reaches its node folders through them.
    for folder in [path, *missing]:
        os.chmod(folder, 0o711)
    site = Site(path)
    try:
        common.write_text(site.file(common.SETTINGS_FILE), "[site]\ndb=postgresql\n")
        site.add_settings(cluster="yes", scope=f"telmar-{os.urandom(4).hex()}",
                          nodes=",".join(f"{name}={address}" for name, address in nodes),
                          database=DEFAULT_DATABASE, stations=str(stations), detection=detection,
                          sample="yes" if with_sample else "no")
        if backup_repo:
            backup_repo = os.path.abspath(backup_repo)
            pgbackrest.make_repo(backup_repo)
            site.add_settings(backup_repo=backup_repo,
                              backup_retention=str(backup_retention or pgbackrest.DEFAULT_RETENTION))
            common.write_private(site.file(pgbackrest.CIPHER_FILE), pgbackrest.new_cipher_pass() + "\n")
        pki.make_authority(site)
        os.makedirs(site.file(INTERNAL_DIR), 0o700)
        pki.make_authority(internal_authority(site))
        make_admin_certificates(site)
        os.mkdir(site.file(NODES_DIR), 0o711)
        for name, address in nodes:
            make_node_folder(site, name, address)
    except BaseException:
        if created:
            shutil.rmtree(path, ignore_errors=True)
        raise
    return (f"created cluster site {site.path} with {len(nodes)} nodes: copy each of {site.file(NODES_DIR)}/* onto "
            f"its machine and start it there ({PROG} cluster start NODE)")


def make_admin_certificates(site):
    os.mkdir(site.file(ADMIN_DIR), 0o700)
    issue_admin_certificates(site)


def issue_admin_certificates(site):
    """The tool's own: telmar_admin on PostgreSQL, a client of the REST API."""
    pki.issue_machine(site, ADMIN_NAME, [], site.file(ADMIN_DIR, "admin.key"), site.file(ADMIN_DIR, "admin.crt"))
    pki.issue_machine(internal_authority(site), ADMIN_NAME, [], site.file(ADMIN_DIR, "rest.key"),
                      site.file(ADMIN_DIR, "rest.crt"))


def make_node_folder(site, name, address):
    node = Site(site.file(NODES_DIR, name))
    with common.private_files():
        os.mkdir(node.path, 0o700)
        for folder in ("tls", "internal", "run", "log", "etcd"):
            os.mkdir(node.file(folder), 0o700)
    common.write_text(node.file(common.SETTINGS_FILE), "[site]\ndb=postgresql\n")
    node.add_settings(cluster_node=name, address=address, **{key: site.setting(key) for key in (
        "scope", "nodes", "database", "stations", "detection", "backup_repo", "backup_retention")
        if site.setting(key)})
    issue_node_certificates(site, node)
    for source, target in ((pki.CA_CERT, STATION_CA), (pki.CRL, "crl.pem")):
        shutil.copyfile(os.path.join(pki.ca_dir(site), source), node.file("tls", target))
    internal = internal_authority(site)
    shutil.copyfile(os.path.join(pki.ca_dir(internal), pki.CA_CERT), node.file("internal", STATION_CA))
    if site.setting("backup_repo"):
        with open(site.file(pgbackrest.CIPHER_FILE), encoding="utf-8") as key:
            common.write_private(node.file(pgbackrest.CIPHER_FILE), key.read())
    common.write_private(node.file("bootstrap.sql"), bootstrap_script(site.setting("sample") == "yes"))
    common.write_private(node.file("bootstrap.sh"), BOOTSTRAP_SH + pgbackrest.node_stanza_create_line(node), 0o700)
    # Run as root, the node's processes run as the postgres user.
    account.hand_over(node.path)


def issue_node_certificates(site, node, into=None):
    """node:NAME of the site's authority (PostgreSQL, replication) and of
    the cluster's own (etcd, the REST API), in the node's folder or `into`."""
    name, address = node.setting("cluster_node"), node.setting("address")
    folder = into or node.path
    pki.issue_machine(site, f"node:{name}", [address], os.path.join(folder, "tls", NODE_KEY),
                      os.path.join(folder, "tls", NODE_CERT))
    # etcd checks a peer's certificate against the address it connects from.
    pki.issue_machine(internal_authority(site), f"node:{name}", source_addresses(address),
                      os.path.join(folder, "internal", NODE_KEY), os.path.join(folder, "internal", NODE_CERT))


def renew_node_certificates(site, node):
    """Issued in a folder of root's, then written into the node's folder as
    the node's account, which may have put anything there."""
    with tempfile.TemporaryDirectory() as scratch:
        for folder in ("tls", "internal"):
            os.mkdir(os.path.join(scratch, folder), 0o700)
        issue_node_certificates(site, node, into=scratch)
        for folder in ("tls", "internal"):
            for name, mode in ((NODE_KEY, 0o600), (NODE_CERT, 0o644)):
                account.write_file(node.file(folder, name), read_text(scratch, folder, name), mode)


def source_addresses(address):
    """Where a node's connections come from: its address, and for a node on
    a loopback address (several nodes on one machine) 127.0.0.1 as well,
    the source the kernel gives to every loopback connection."""
    try:
        loopback = ipaddress.ip_address(address).is_loopback
    except ValueError:
        loopback = False
    return [address, "127.0.0.1"] if loopback and address != "127.0.0.1" else [address]


# Patroni runs it once, on the node that makes the cluster, with the URL of
# its superuser's connection; \connect switches databases on the same socket.
BOOTSTRAP_SH = """#!/bin/sh
# Written by telmar-site: the roles, templates and site database, once.
set -e
export PGCLIENTENCODING=UTF8
psql -X -q -v ON_ERROR_STOP=1 -d "$1" -f "$(dirname "$0")/bootstrap.sql"
"""


def bootstrap_script(with_sample):
    # pg_rewind reads the primary through the database postgres, which is
    # closed to PUBLIC. Patroni makes the role after this script, and then
    # grants it the functions pg_rewind calls.
    rewind = f"CREATE ROLE {REWIND_ROLE} LOGIN;\nGRANT CONNECT ON DATABASE postgres TO {REWIND_ROLE};\n"
    steps = [("postgres", ROLES_SQL + OWN_SERVER_SQL + rewind), *((db, script) for db, script, _ in template_steps()),
             ("postgres", database_copy_sql(DEFAULT_DATABASE, with_sample))]
    return "".join(f"\\connect {database}\n{script}\n" for database, script in steps)


# ---------------------------------------------------------------- a node's configuration

def access_rules(nodes):
    """Stations and the tool with certificates from anywhere; replication
    and pg_rewind only from the nodes; nothing without TLS or with a
    password."""
    rules = ["local all all peer map=local"]
    for network in ("0.0.0.0/0", "::/0"):
        rules += [f'hostssl all "SA",sa {network} cert map=stations',
                  f"hostssl all {ADMIN_ROLE} {network} cert map=admin",
                  f"hostssl all +telmar_office {network} cert map=office"]
    for source in dict.fromkeys(source for _, address in nodes for source in source_addresses(address)):
        rules += [f"hostssl replication {REPLICATION_ROLE} {host_network(source)} cert map=nodes",
                  f"hostssl postgres {REWIND_ROLE} {host_network(source)} cert map=nodes"]
    return rules


def host_network(address):
    return f"{address}/128" if ":" in address else f"{address}/32"


def ident_lines(nodes):
    lines = [line for line in ident_map("").splitlines() if line and not line.startswith("#")]
    lines.append(f"admin  {ADMIN_NAME}  {ADMIN_ROLE}")
    lines += [f"nodes  node:{name}  {role}" for name, _ in nodes for role in (REPLICATION_ROLE, REWIND_ROLE)]
    return lines


def tls_login(node, user):
    return {"username": user, "sslmode": "verify-full", "sslcert": node.file("tls", NODE_CERT),
            "sslkey": node.file("tls", NODE_KEY), "sslrootcert": node.file("tls", STATION_CA)}


def patroni_config(node, archiving):
    name, address = node.setting("cluster_node"), node.setting("address")
    nodes = node_list(node)
    internal = {"certfile": node.file("internal", NODE_CERT), "keyfile": node.file("internal", NODE_KEY)}
    stations = int(node.setting("stations") or sizing.DEFAULT_STATIONS)
    detection = node.setting("detection") or "standard"
    return {
        "scope": node.setting("scope"),
        "name": name,
        # Patroni logs to stderr: the journal under its unit, log/patroni.log
        # when cluster start runs it.
        "log": {"level": "INFO"},
        "restapi": {"listen": f"{address}:{REST_PORT}", "connect_address": f"{address}:{REST_PORT}",
                    "cafile": node.file("internal", STATION_CA), "verify_client": "required", **internal},
        "ctl": {**internal, "cacert": node.file("internal", STATION_CA)},
        # etcd's v2 API: there Patroni renews the leader key only while it
        # still holds its own name (compare and swap). Patroni 3.0's v3
        # client writes the key unconditionally when its lease was renewed
        # under it, so a primary that was frozen past its lease took the
        # key back from the node promoted meanwhile, whose acknowledged
        # payments were then rewound away.
        "etcd": {"hosts": [f"{a}:{ETCD_CLIENT_PORT}" for _, a in nodes], "protocol": "https",
                  "cacert": node.file("internal", STATION_CA), "cert": internal["certfile"],
                  "key": internal["keyfile"]},
        "bootstrap": {
            "dcs": {**DETECTION[detection],
                    "maximum_lag_on_failover": 1048576,
                    "synchronous_mode": True, "synchronous_mode_strict": True,
                    "postgresql": {"use_pg_rewind": True, "use_slots": True, "parameters": {
                        "max_connections": sizing.max_connections(stations), "wal_level": "replica",
                        "hot_standby": "on", "wal_log_hints": "on", "max_wal_senders": 2 * len(nodes) + 2,
                        "max_replication_slots": 2 * len(nodes) + 2}}},
            "initdb": [{"encoding": "UTF8"}, "no-locale"],
            "post_bootstrap": node.file("bootstrap.sh")},
        "postgresql": {
            "listen": f"{address}:{DEFAULT_PORT}", "connect_address": f"{address}:{DEFAULT_PORT}",
            "data_dir": node.file("pgdata"), "bin_dir": pg_bin(), "use_unix_socket": True,
            "authentication": {"superuser": {"username": SUPERUSER},
                               "replication": tls_login(node, REPLICATION_ROLE),
                               "rewind": tls_login(node, REWIND_ROLE)},
            "parameters": {"unix_socket_directories": node.file("run"),
                           "shared_buffers": f"{sizing.shared_buffers_mb(stations)}MB", "lc_messages": "C",
                           "ssl": "on", "ssl_cert_file": node.file("tls", NODE_CERT),
                           "ssl_key_file": node.file("tls", NODE_KEY), "ssl_ca_file": node.file("tls", STATION_CA),
                           "ssl_crl_file": node.file("tls", "crl.pem"), "ssl_min_protocol_version": "TLSv1.2",
                           "wal_retrieve_retry_interval": WAL_RETRY_INTERVAL, **archiving},
            # A new standby copies the primary at once, not after a spread checkpoint.
            "basebackup": [{"checkpoint": "fast"}],
            "pg_hba": access_rules(nodes),
            "pg_ident": ident_lines(nodes),
            "callbacks": {"on_role_change": node.file("role_change.sh")}},
        "watchdog": {"mode": "automatic", "safety_margin": WATCHDOG_SAFETY_MARGIN[detection]},
        "tags": {"nofailover": False, "noloadbalance": False, "clonefrom": False, "nosync": False},
    }


def slot_name(node_name):
    """The replication slot Patroni keeps for a node (node names are letters,
    digits, '-', '_' and '.')."""
    return node_name.lower().replace("-", "_").replace(".", "_")


def role_change_script(node):
    slots = ", ".join(f"('{slot_name(name)}')" for name, _ in node_list(node)
                      if name != node.setting("cluster_node"))
    return ROLE_CHANGE_SH.replace("{superuser}", SUPERUSER).replace("{slots}", slots)


def etcd_argv(node):
    name, address = node.setting("cluster_node"), node.setting("address")
    tls = [node.file("internal", name_) for name_ in (STATION_CA, NODE_CERT, NODE_KEY)]
    members = ",".join(f"{n}=https://{a}:{ETCD_PEER_PORT}" for n, a in node_list(node))
    return ["etcd", "--name", name, "--data-dir", node.file("etcd"),
            "--listen-client-urls", f"https://{address}:{ETCD_CLIENT_PORT}",
            "--advertise-client-urls", f"https://{address}:{ETCD_CLIENT_PORT}",
            "--listen-peer-urls", f"https://{address}:{ETCD_PEER_PORT}",
            "--initial-advertise-peer-urls", f"https://{address}:{ETCD_PEER_PORT}",
            "--initial-cluster", members, "--initial-cluster-state", node.setting("etcd_state") or "new",
            "--initial-cluster-token", node.setting("scope"),
            "--client-cert-auth", "--trusted-ca-file", tls[0], "--cert-file", tls[1], "--key-file", tls[2],
            "--peer-client-cert-auth", "--peer-trusted-ca-file", tls[0], "--peer-cert-file", tls[1],
            "--peer-key-file", tls[2], "--enable-v2=true", "--heartbeat-interval", str(ETCD_HEARTBEAT_MS),
            "--election-timeout", str(ETCD_ELECTION_MS), "--listen-metrics-urls", "", "--log-outputs", "stderr"]


# ---------------------------------------------------------------- start, stop

def pid_file(node, process):
    return node.file("run", f"{process}.pid")


def running_pid(node, process):
    """As root: the process root started or the node's unit runs, never one
    that only the node's pid file names; as anyone else: that one."""
    if common.is_root():
        return (processes.recorded(node.path, process) or processes.left_by_earlier_release(pid_file(node, process))
                or unit_pid(node, process))
    return pid_in_file(node, process)


def pid_in_file(node, process):
    try:
        pid = int(account.read_text(pid_file(node, process), limit=32))
    except (OSError, ValueError, ToolError):
        return None
    return pid if process_state(pid) not in (None, "Z", "X") else None


def unit_pid(node, process):
    """The process the node's unit runs; None where systemd does not run."""
    from ..databases import boot  # builds on this module
    try:
        return processes.unit_main_pid(boot.instance(boot.NODE_UNIT_TEMPLATES[process], node.path))
    except ToolError:
        return None


def start_node(path):
    node = node_site(path)
    started = []
    for process in PROCESSES:
        if running_pid(node, process):
            continue
        started.append(process)
        spawn(node, process, process_argv(node, process))
    if not started:
        return f"node {node.setting('cluster_node')} is already running"
    return f"started {' and '.join(started)} of node {node.setting('cluster_node')} ({node.path})"


def process_argv(node, process):
    if process == "etcd":
        return etcd_argv(node)
    config = node.file("patroni.yml")
    # Written at every start: the folder may have been copied to another place.
    account.write_file(config, json.dumps(patroni_config(node, pgbackrest.node_archiving_parameters(node)),
                                          indent=1) + "\n")
    account.write_file(node.file("role_change.sh"), role_change_script(node), 0o700)
    return ["patroni", config]


def process_environment(node):
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": node.path, "LANG": "C.UTF-8"}


def spawn(node, process, argv):
    """In a session of its own, as the server's OS user, detached from the
    tool; the process opens its log itself, as that user."""
    log = node.file("log", f"{process}.log")
    user = server_os_user()
    with common.private_files():
        child = subprocess.Popen(["sh", "-c", 'log=$1; shift; exec "$@" >>"$log" 2>&1', "sh", log, *argv],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 env=process_environment(node), cwd=node.path, start_new_session=True,
                                 **({"user": user, "group": user, "extra_groups": []} if common.is_root() else {}))
    if common.is_root():
        processes.record(node.path, process, child.pid)
    account.write_file(pid_file(node, process), f"{child.pid}\n")


def serve_process(node, process):
    """Becomes the node's etcd member or its Patroni, in the foreground, for
    a unit that systemd watches; its log goes to the journal. The pid file
    lets cluster start, stop and status see it as one they started."""
    if common.is_root():
        raise ToolError(f"a node's processes run as {SERVER_OS_USER}, not as root")
    argv = process_argv(node, process)
    common.write_private(pid_file(node, process), f"{os.getpid()}\n")
    os.chdir(node.path)
    try:
        os.execvpe(argv[0], argv, process_environment(node))
    except OSError as error:
        os.remove(pid_file(node, process))
        raise ToolError(f"cannot run {argv[0]}: {error.strerror}") from error


def stop_node(path):
    """Patroni first, which stops PostgreSQL (a primary hands over to a
    synchronous standby when Patroni stops), then etcd."""
    node = node_site(path)
    stopped = [process for process in reversed(PROCESSES) if stop_process(node, process)]
    name = node.setting("cluster_node")
    return f"stopped {' and '.join(stopped)} of node {name}" if stopped else f"node {name} is not running"


def stop_process(node, process):
    pid = running_pid(node, process)
    if pid is None:
        if common.is_root() and pid_in_file(node, process):
            processes.refuse_unknown(node.path, process, pid_in_file(node, process))
        return False
    stopped = processes.end(pid, lambda pid: running_pid(node, process) == pid, STOP_WAIT_SECONDS)
    if common.is_root():
        processes.forget(node.path, process)
    account.remove(pid_file(node, process))
    return stopped


def stop_local_nodes(site):
    """The nodes of a cluster site that run from its own folder (one machine)."""
    for name, _ in node_list(site):
        if os.path.isdir(site.file(NODES_DIR, name)):
            stop_node(site.file(NODES_DIR, name))


# ---------------------------------------------------------------- status, switchover

def rest_context(site):
    """As the tool (the cluster's site) or as a node (its own folder): both
    hold certificates of the cluster's own authority."""
    if is_node(site):
        context = ssl.create_default_context(cafile=site.file("internal", STATION_CA))
        context.load_cert_chain(site.file("internal", NODE_CERT), site.file("internal", NODE_KEY))
        return context
    context = ssl.create_default_context(cafile=os.path.join(pki.ca_dir(internal_authority(site)), pki.CA_CERT))
    context.load_cert_chain(site.file(ADMIN_DIR, "rest.crt"), site.file(ADMIN_DIR, "rest.key"))
    return context


def rest(site, endpoint, body=None, timeout=5):
    """Asks each node's REST API in turn; the first answer counts."""
    return ask_nodes(site, REST_PORT, endpoint, body, timeout=timeout)


NO_SUCH = object()


def ask_nodes(site, port, endpoint, body=None, method="", timeout=5, skip="", form=None, missing=NO_SUCH, first=""):
    """Asks each node but `skip` on `port` in turn, `first` first; the first
    answer counts: JSON for a GET, the text otherwise. `body` goes as JSON,
    `form` as a form (etcd's v2 keys). What is not there (404) gives
    `missing` when that is given."""
    method = method or ("GET" if body is None and form is None else "POST")
    if form is not None:
        data, kind = urllib.parse.urlencode(form).encode(), "application/x-www-form-urlencoded"
    else:
        data, kind = (None, "") if body is None else (json.dumps(body).encode(), "application/json")
    errors = []
    for name, address in sorted(node_list(site), key=lambda node: node[0] != first):
        if name == skip:
            continue
        request = urllib.request.Request(f"https://{address}:{port}/{endpoint}", method=method, data=data,
                                         headers={"Content-Type": kind} if kind else {})
        try:
            with urllib.request.urlopen(request, context=rest_context(site), timeout=timeout) as answer:
                text = answer.read().decode()
                return json.loads(text) if method == "GET" else text
        except urllib.error.HTTPError as error:
            if error.code == 404 and missing is not NO_SUCH:
                return missing
            raise ToolError(f"node {name} refused {method} {endpoint}: {error.read().decode().strip()}") from None
        except (OSError, ValueError) as error:
            errors.append(f"{name}: {error}")
    raise ToolError("no node answers: " + "; ".join(errors))


ROLE_WORDS = {"leader": "primary", "sync_standby": "synchronous standby", "replica": "standby"}


def members(site):
    return rest(site, "cluster").get("members", [])


def status(path, wait_seconds=0):
    """One line per node: name, address, role, state and lag; with a wait,
    first waits until there is a primary and every node streams from it."""
    site = cluster_site(path)
    deadline = time.monotonic() + wait_seconds
    while True:
        try:
            found = members(site)
        except ToolError:
            found = []
        if healthy(site, found) or time.monotonic() >= deadline:
            break
        time.sleep(0.5)
    if not found:
        found = members(site)
    lines = [f"{m['name']}\t{m['host']}\t{ROLE_WORDS.get(m['role'], m['role'])}\t{m['state']}"
             + ("" if m["role"] == "leader" else f"\tlag {m.get('lag', 'unknown')}") for m in found]
    if wait_seconds and not healthy(site, found):
        raise ToolError("the cluster did not become whole within "
                        f"{wait_seconds} s:\n" + "\n".join(lines))
    return lines


def bring_failure_detection(site):
    """Patroni keeps the lease and loop in etcd, set from patroni.yml only
    when the cluster was made: a cluster made by an earlier release is given
    this release's for its failure detection. The words for what was done."""
    wanted = DETECTION[site.setting("detection") or "standard"]
    current = rest(site, "config")
    if all(current.get(key) == value for key, value in wanted.items()):
        return []
    ask_nodes(site, REST_PORT, "config", wanted, method="PATCH")
    return [f"failure detection: a lease of {wanted['ttl']} s renewed every {wanted['loop_wait']} s, "
            f"a primary steps down after {wanted['retry_timeout']} s without etcd"]


def healthy(site, found):
    running = {m["name"] for m in found if m["state"] in ("running", "streaming")}
    roles = [m["role"] for m in found]
    return (len(found) == len(node_list(site)) and running == {name for name, _ in node_list(site)}
            and roles.count("leader") == 1 and "sync_standby" in roles)


def switchover(path, candidate=""):
    """A planned change of primary, to a synchronous standby (or the one
    named): the old primary stops taking writes first, so nothing that was
    answered is lost."""
    site = cluster_site(path)
    found = members(site)
    leader = next((m["name"] for m in found if m["role"] == "leader"), "")
    if not leader:
        raise ToolError("the cluster has no primary now: nothing to switch over")
    if not candidate:
        candidate = next((m["name"] for m in found if m["role"] == "sync_standby"), "")
    if candidate not in {m["name"] for m in found} or candidate == leader:
        raise ToolError(f"--to must name a standby of the cluster, not {candidate or 'nothing'}")
    # The primary's own Patroni acts on it at once; another node's would
    # leave it to the primary's next round.
    ask_nodes(site, REST_PORT, "switchover", {"leader": leader, "candidate": candidate}, timeout=60, first=leader)
    return f"switched over from {leader} to {candidate}"


# ---------------------------------------------------------------- the nodes' certificates

CERTIFICATE_WARNING_DAYS = 90


def first_certificate_expiry(site):
    """The day the first of the nodes' and the tool's certificates, of
    either authority, runs out (the newest of each name counts): from then
    on that node's links, or the tool's, fail."""
    newest = {}
    for authority in (site, internal_authority(site)):
        for certificate in pki.issued(authority):
            if certificate["name"].startswith(("node:", "admin:")) and not certificate["revoked"]:
                key = (authority.path, certificate["name"])
                newest[key] = max(newest.get(key, certificate["expires"]), certificate["expires"])
    return min(newest.values())


def renew_certificates(site):
    """New certificates for every node and for the tool. The nodes on this
    machine are restarted in turn to take them up, the primary last, after
    a switchover; those on other machines are named, with what to do."""
    for name, _ in node_list(site):
        renew_node_certificates(site, Site(site.file(NODES_DIR, name)))
    issue_admin_certificates(site)
    restarted = restart_local_nodes_in_turn(site)
    remote = [name for name, _ in node_list(site) if name not in restarted]
    done = f"renewed the certificates of every node and of the tool; the first runs out on " \
           f"{first_certificate_expiry(site)}"
    if restarted:
        done += f"; restarted {', '.join(restarted)}"
    if remote:
        done += (f"; copy tls/ and internal/ of {', '.join(site.file(NODES_DIR, name) for name in remote)} onto "
                 "their machines and restart their units there, one at a time, the primary last (after "
                 f"{PROG} cluster switchover)")
    return done


def restart_local_nodes_in_turn(site):
    """The standbys, then the primary once another node took over."""
    local = {m["name"]: m["role"] for m in members(site)
             if running_pid(Site(site.file(NODES_DIR, m["name"])), "patroni")}
    order = sorted(local, key=lambda name: local[name] == "leader")
    for name in order:
        if local[name] == "leader":
            switchover(site.path)
            status(site.path, wait_seconds=RESTART_WAIT_SECONDS)
        stop_node(site.file(NODES_DIR, name))
        start_node(site.file(NODES_DIR, name))
        status(site.path, wait_seconds=RESTART_WAIT_SECONDS)
    return order


def warnings(site):
    expires = first_certificate_expiry(site)
    if (expires - datetime.date.today()).days > CERTIFICATE_WARNING_DAYS:
        return []
    return [f"a node's certificate runs out on {expires}: from then on the nodes cannot reach each other "
            f"(docs/cluster.md)"]


# ---------------------------------------------------------------- a dead node replaced

def replace(path, name):
    """Makes room for a new machine in place of the dead node `name`, with
    the same address and an empty disk: its etcd member is removed and
    added anew, so that the new one joins the members left rather than
    founding a cluster of its own. Patroni then copies the primary onto it."""
    site = cluster_site(path)
    address = dict(node_list(site)).get(name)
    if address is None:
        raise ToolError(f"the cluster {site.path} has no node {name}")
    if name in {m["name"] for m in members(site)}:
        raise ToolError(f"node {name} is still in the cluster: replace only a node whose machine is gone, once "
                        f"its lease has run out ({PROG} cluster status {site.path})")
    node = Site(site.file(NODES_DIR, name))
    for leftover in ("pgdata", os.path.join("etcd", "member")):
        if os.path.exists(node.file(leftover)):
            raise ToolError(f"{node.file(leftover)} is the dead node's: a new node starts from an empty disk; "
                            f"remove it first")
    peer = f"https://{address}:{ETCD_PEER_PORT}"
    for member in ask_nodes(site, ETCD_CLIENT_PORT, "v2/members", skip=name)["members"]:
        if member.get("name") == name or peer in member.get("peerURLs", []):
            ask_nodes(site, ETCD_CLIENT_PORT, f"v2/members/{member['id']}", method="DELETE", skip=name)
    ask_nodes(site, ETCD_CLIENT_PORT, "v2/members", {"peerURLs": [peer]}, skip=name)
    if node.setting("etcd_state") != "existing":
        settings = node.file(common.SETTINGS_FILE)
        account.write_file(settings, read_text(settings) + "etcd_state=existing\n")
    return (f"node {name} may join again: copy {node.path} onto its new machine ({address}) and start it there; "
            f"Patroni copies the primary onto it")


# ---------------------------------------------------------------- stations, the tool's own login

def all_hosts(site):
    return ",".join(address for _, address in node_list(site))


def enrol(path, station_dir, name):
    site = cluster_site(path)
    refuse_bad_station_name(name)
    connect = f"{all_hosts(site)}:{DEFAULT_PORT}"
    # Every node is tried in turn; the one that takes writes is kept. A
    # node that does not answer is given up after a few seconds; a machine
    # that dies during a call is noticed within seconds (keepalives, and an
    # unanswered send), not after TCP's quarter of an hour.
    return write_station_folder(site, station_dir, name, connect, site.setting("database"), STATION_LIBPQ_OPTIONS)


STATION_LIBPQ_OPTIONS = ("target_session_attrs=read-write connect_timeout=3 keepalives_idle=5 keepalives_interval=2 "
                         "keepalives_count=3 tcp_user_timeout=10000")


def admin_connection(site):
    return conninfo(host=all_hosts(site), port=DEFAULT_PORT, dbname=site.setting("database"), user=ADMIN_ROLE,
                    sslmode="verify-full", sslcert=site.file(ADMIN_DIR, "admin.crt"),
                    sslkey=site.file(ADMIN_DIR, "admin.key"),
                    sslrootcert=os.path.join(pki.ca_dir(site), pki.CA_CERT), target_session_attrs="read-write",
                    connect_timeout=3)


def revoke(site, name, serial=""):
    """The new revocation list goes into every node folder on this machine,
    whose running server reads it at once, and into etcd, from where the
    nodes on other machines install it (sync-crl, every minute by their
    timer)."""
    serials = revoke_certificates(site, name, serial)
    crl = read_text(pki.ca_dir(site), pki.CRL)
    for node_name, _ in node_list(site):
        if os.path.isdir(site.file(NODES_DIR, node_name)):
            install_revocation_list(Site(site.file(NODES_DIR, node_name)), crl)
    ended = end_sessions(admin_connection(site), name, serials)
    try:
        ask_nodes(site, ETCD_CLIENT_PORT, crl_key(site), method="PUT", form={"value": crl})
    except ToolError as error:
        return (f"{ended}\nthe revocation list did not reach etcd ({error}): nodes on other machines accept the "
                f"station until {os.path.join(pki.ca_dir(site), pki.CRL)} is copied to their tls/crl.pem and "
                f"{PROG} cluster reload NODE runs there")
    return ended


def read_text(*path):
    return account.read_text(os.path.join(*path))


def crl_key(site):
    return f"v2/keys/telmar/{site.setting('scope')}/crl"


def sync_revocation_list(path):
    """Installs the revocation list published in etcd when it is newer than
    the node's and signed by the site's authority: a list that does not
    verify, or an older one (which would let revoked stations in again),
    is refused."""
    node = node_site(path)
    answer = ask_nodes(node, ETCD_CLIENT_PORT, crl_key(node), missing=None)
    if answer is None:
        return "no revocation list was published yet"
    published = answer["node"]["value"]
    installed = read_text(node.file("tls", "crl.pem"))
    if published == installed:
        return "the revocation list is up to date"
    number, current = crl_number(node, published), crl_number(node, installed)
    if number <= current:
        raise ToolError(f"the published revocation list (number {number}) is not newer than the installed one "
                        f"({current}): kept the installed one")
    install_revocation_list(node, published)
    return f"installed revocation list number {number}"


def crl_number(node, text):
    """The list's number, once its signature is checked against the site's
    authority."""
    checked = subprocess.run(["openssl", "crl", "-CAfile", node.file("tls", STATION_CA), "-noout", "-crlnumber"],
                             input=text, capture_output=True, text=True)
    if checked.returncode != 0 or "verify OK" not in checked.stderr:
        raise ToolError(f"the published revocation list is not signed by the site's authority: "
                        f"{checked.stderr.strip()}")
    return int(checked.stdout.strip().partition("=")[2], 16)


def install_revocation_list(node, text):
    account.write_file(node.file("tls", "crl.pem"), text, 0o644)
    reload_server(node)


def reload_server(node):
    """Has the node's running PostgreSQL read its files again."""
    if os.path.exists(node.file("run", f".s.PGSQL.{DEFAULT_PORT}")):
        reload_and_wait(conninfo(host=node.file("run"), port=DEFAULT_PORT, user=SUPERUSER, dbname="postgres"),
                        f"the server of node {node.path}")


def reload_node(path):
    node = node_site(path)
    reload_server(node)
    return f"reloaded the server of node {node.setting('cluster_node')}"
