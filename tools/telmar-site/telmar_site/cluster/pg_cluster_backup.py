"""Backups of a cluster site through pgBackRest. Every node archives its WAL
into one repository, which all of them reach at the same path (a shared
folder; on one machine any folder), so the archive goes on from whichever
node is primary. A backup is taken on the primary's machine. A restore
brings the cluster back on one node, to its latest archived commit or to a
moment; the other nodes then copy it, as a replaced node does.

Each node keeps pgBackRest's configuration, log and lock in NODE/backup,
written at every start for where the folder is; the stanza is the
cluster's scope, the same on every node."""
import os
import time

from . import pg_cluster
from ..backups import pgbackrest
from ..databases import pg_common, pg_server
from ..common import PROG, Site
from ..errors import ToolError

# The keys in etcd by which Patroni knows a running cluster; its dynamic
# configuration (config) stays, so the restored cluster keeps its rules.
CLUSTER_STATE_KEYS = ("initialize", "leader", "sync", "history", "failover", "status", "optime", "members")
# How long a restore waits for the cluster to be whole again.
WHOLE_WAIT_SECONDS = 300


# ---------------------------------------------------------------- backup, backups

def local_nodes(site):
    """The node folders of the cluster on this machine: the folder itself
    for a node, those in SRV/nodes that hold a server for the site."""
    if pg_cluster.is_node(site):
        return [site]
    found = [Site(site.file(pg_cluster.NODES_DIR, name)) for name, _ in pg_cluster.node_list(site)]
    return [node for node in found if pg_server.Server(node).has_data()]


def require_backups(site):
    if not pgbackrest.cluster_keeps_backups(site):
        raise ToolError(f"the cluster of {site.path} keeps no backups: it was made without --backup-repo "
                        "(docs/cluster.md, Backups)")


def is_primary(node):
    server = pg_server.Server(node)
    return server.accepts_connections() and pg_common.query(
        server.superuser(), "SELECT pg_is_in_recovery()", "asking whether the node is primary").strip() == "f"


def primary_here(site, command):
    for node in local_nodes(site):
        if is_primary(node):
            return node
    if pg_cluster.is_node(site):
        raise ToolError(f"node {site.setting('cluster_node')} is not the primary: {PROG} {command} NODE on the "
                        f"primary's machine ({PROG} cluster status SRV names it)")
    leader = next((m for m in pg_cluster.members(site) if m["role"] == "leader"), None)
    if leader is None:
        raise ToolError(f"the cluster {site.path} has no primary now")
    raise ToolError(f"the primary, {leader['name']}, runs on another machine ({leader['host']}): "
                    f"{PROG} {command} NODE there")


def backup(site, full):
    require_backups(site)
    node = primary_here(site, "backup")
    kind = "full" if full else "incr"
    pgbackrest.run_pgbackrest(node, "backup", f"--type={kind}", what=f"the {kind} backup")
    latest = pgbackrest.backup_sets(node)[-1]
    return (f"took backup {latest['label']} ({latest['type']}) of the cluster on its primary "
            f"{node.setting('cluster_node')} into {pgbackrest.repo_of(node)}")


def backups(site):
    require_backups(site)
    nodes = [node for node in local_nodes(site) if pgbackrest.configured(node)]
    if not nodes:
        raise ToolError(f"no node of {site.path} runs on this machine: {PROG} backups NODE on a node's machine")
    return pgbackrest.listing(nodes[0])


def warnings(site):
    if not pgbackrest.cluster_keeps_backups(site):
        return [f"the cluster of {site.path} keeps no backups (made without --backup-repo): its standbys are "
                "copies, not backups (docs/cluster.md, Backups)"]
    found = []
    for node in local_nodes(site):
        if is_primary(node) and pgbackrest.configured(node):
            found += pgbackrest.warnings(node)
    return found


# ---------------------------------------------------------------- restore

def restore(site, to, timeline=None):
    """Keeps each node's pgdata here as pgdata.replaced-TIME, restores the
    newest backup before the target onto the first node here and replays
    the archived WAL there, as a server of its own (to the end, or up to
    the last commit before `to`); then starts that node, which leads the
    cluster anew, and the others here, which copy it.

    From the cluster's site, every node's folder must be on this machine;
    the nodes are stopped first. From a node's folder, on its machine,
    Patroni must be stopped on every node first; the other nodes are then
    emptied and started by hand, and copy it."""
    require_backups(site)
    nodes = nodes_to_restore(site)
    target = pgbackrest.plan(nodes[0], to, timeline)
    stop_every_node(nodes)
    forget_cluster_state(site)
    kept = [kept for kept in (pgbackrest.set_aside(pg_server.Server(node)) for node in nodes) if kept]
    first = nodes[0]
    restored_to = pgbackrest.restore_into(first, NodeServer(first), target)
    NodeServer(first).finish_restore()
    # The others only once the first leads: one that started meanwhile
    # would find no cluster and make a new, empty one.
    pg_cluster.start_node(first.path)
    wait_until_leader(site, first.setting("cluster_node"))
    pg_server.wake_archive_timer(pg_server.Server(first))
    for node in nodes[1:]:
        pg_cluster.start_node(node.path)
    kept_words = f"what it replaced is kept in {', '.join(kept)}" if kept else "there was no pgdata to keep"
    done = f"restored the cluster to {restored_to} on node {first.setting('cluster_node')}; {kept_words}"
    if pg_cluster.is_node(site):
        return (f"{done}. On every other node's machine, move its pgdata away (keep it until the cluster is whole) "
                f"and start the node: it copies this one")
    pg_cluster.status(site.path, wait_seconds=WHOLE_WAIT_SECONDS)
    return f"{done}; the other nodes copied it"


def nodes_to_restore(site):
    if pg_cluster.is_node(site):
        try:
            running = [m["name"] for m in pg_cluster.members(site)]
        except ToolError:
            running = []  # no Patroni answers: as it should be
        if running:
            raise ToolError(f"Patroni still runs on {', '.join(running)}: stop it on every node first, the standbys "
                            "first, and leave etcd running (systemctl stop on each node's telmar-patroni@ unit)")
        return [site]
    site = pg_cluster.cluster_site(site.path)
    nodes = [Site(site.file(pg_cluster.NODES_DIR, name)) for name, _ in pg_cluster.node_list(site)]
    away = [node.setting("cluster_node") for node in nodes if not os.path.isfile(node.file("patroni.yml"))]
    if away:
        raise ToolError(f"node {', '.join(away)} runs on another machine: restore on the machine of one node, from "
                        f"its folder ({PROG} restore NODE), after stopping Patroni on every node "
                        "(docs/cluster.md, Backups)")
    return nodes


def wait_until_leader(site, name):
    deadline = time.monotonic() + WHOLE_WAIT_SECONDS
    while time.monotonic() < deadline:
        try:
            if any(m["name"] == name and m["role"] == "leader" and m["state"] == "running"
                   for m in pg_cluster.members(site)):
                return
        except ToolError:
            pass  # Patroni's REST API is not up yet
        time.sleep(1)
    raise ToolError(f"the restored node {name} did not take the lead within {WHOLE_WAIT_SECONDS} s; the other nodes "
                    f"were not started: see {site.file(pg_cluster.NODES_DIR, name, 'log')}")


def stop_every_node(nodes):
    """The standbys' Patroni first, so that none is promoted meanwhile; then
    the primary's, once its last WAL is in the repository (with its
    standbys gone it commits nothing more). etcd keeps running: the
    cluster's state in it is cleared next."""
    primaries = [node for node in nodes if is_primary(node)]
    for node in nodes:
        if node not in primaries:
            pg_cluster.stop_process(node, "patroni")
    for node in primaries:
        pgbackrest.archive_current_wal(pg_server.Server(node))
        pg_cluster.stop_process(node, "patroni")
    for node in nodes:
        server = pg_server.Server(node)
        if server.postmaster_alive():
            server.stop()
        pgbackrest.push_completed_segments(node, server)
        if not pg_cluster.running_pid(node, "etcd"):
            pg_cluster.spawn(node, "etcd", pg_cluster.etcd_argv(node))


def forget_cluster_state(site):
    """Patroni then takes the restored node's data as the cluster's."""
    scope = site.setting("scope")
    deadline = time.monotonic() + 60
    for key in CLUSTER_STATE_KEYS:
        while True:
            try:
                pg_cluster.ask_nodes(site, pg_cluster.ETCD_CLIENT_PORT,
                                     f"v2/keys/service/{scope}/{key}?recursive=true", method="DELETE", missing="")
                break
            except ToolError:
                if time.monotonic() > deadline:  # etcd started just now may take a moment
                    raise
                time.sleep(1)


class NodeServer(pg_server.Server):
    """A node's server run outside Patroni while it replays the archive: on
    its socket only, without TLS, archiving into the cluster's repository
    as this node."""

    def start(self):
        # The restored configuration is that of the node the backup was
        # taken on: its addresses, certificates and files are not this one's.
        self.start_with(["-c", "listen_addresses=", "-c", "ssl=off",
                         "-c", f"hba_file={os.path.join(self.data, 'pg_hba.conf')}",
                         "-c", f"ident_file={os.path.join(self.data, 'pg_ident.conf')}",
                         "-c", "archive_command=" + pgbackrest.archive_push_command(self.site)])

    def finish_restore(self):
        """Patroni sets up recovery itself: pgBackRest's settings for this
        recovery go, and the server stops for Patroni to start it."""
        pg_common.query(self.superuser(), "ALTER SYSTEM RESET ALL", "clearing the restore's settings")
        self.stop()
