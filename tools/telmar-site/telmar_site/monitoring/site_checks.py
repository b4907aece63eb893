"""The checks of one site, whatever its kind: a SQLite site, a server of the
site's own, a station or office folder, a cluster's site or a node's folder.
Each check that cannot look says so (UNKNOWN) rather than failing the rest."""
import datetime
import glob
import json
import os
import subprocess

from ..access import pki
from ..backups import drill, pgbackrest
from ..cluster import pg_cluster, pg_cluster_backup
from ..commands import certainty
from ..databases import schema_versions
from ..databases.kinds import backend_of
from ..databases.pg_common import query
from ..databases.pg_server import Server, server_of
from ..errors import ToolError
from .verdict import CRITICAL, OK, WARNING, Check, by_thresholds, unknown

CERTIFICATE_WARN_DAYS = 30
CERTIFICATE_CRITICAL_DAYS = 7
FREE_WARN_PERCENT = 15
FREE_CRITICAL_PERCENT = 5
CONNECTIONS_WARN_PERCENT = 80
CONNECTIONS_CRITICAL_PERCENT = 95
# Completed WAL segments not yet in the repository: one may be on its way.
WAITING_SEGMENTS_WARN = 2
WAITING_SEGMENTS_CRITICAL = 8
# A WAL switch (archive_timeout, a backup) moves the primary a segment on at
# once: a standby is that far behind for a moment, which is no fault.
LAG_WARN_BYTES = 64 << 20
LAG_CRITICAL_BYTES = 1 << 30
# A backup every this many hours unless site.ini says otherwise
# (backup_every_hours): a nightly one, with a twelfth's slack (two hours).
DEFAULT_BACKUP_EVERY_HOURS = 24
DEFAULT_DRILL_EVERY_DAYS = 31
BACKUP_SLACK = 1 / 12


def looked(name, look):
    """Runs one check; what keeps it from looking makes it UNKNOWN."""
    try:
        return look()
    except (ToolError, OSError, ValueError, KeyError, json.JSONDecodeError) as error:
        return unknown(name, error)


# ---------------------------------------------------------------- every kind

def schema(site):
    version, written_by = backend_of(site).schema_version(site)
    if version < schema_versions.CURRENT:
        return Check("schema", CRITICAL, schema_versions.report(version, written_by)
                     + ": this release's stations refuse it", version, "version")
    if version > schema_versions.CURRENT:
        return Check("schema", WARNING, schema_versions.report(version, written_by), version, "version")
    return Check("schema", OK, f"version {version}", version, "version")


def in_doubt(site):
    count = len(certainty.journal_entries(site))
    if count:
        return Check("in_doubt", WARNING, f"{count} calls whose outcome a station could not tell: "
                     f"telmar-site resolve {site.path}", count, "calls")
    return Check("in_doubt", OK, "no call in doubt", 0, "calls")


def free_space(name, path, what):
    stats = os.statvfs(path)
    percent = round(100.0 * stats.f_bavail / stats.f_blocks, 1) if stats.f_blocks else 0.0
    free_mb = stats.f_bavail * stats.f_frsize // (1 << 20)
    return by_thresholds(name, percent, "percent free", f"{percent}% free ({free_mb} MB) where {what} lives "
                         f"({path})", FREE_WARN_PERCENT, FREE_CRITICAL_PERCENT, higher_is_worse=False)


def days_left_check(newest):
    """`newest`: the expiry date of each certificate by its name."""
    if not newest:
        return Check("certificates", OK, "no certificates", None, "days left")
    name, expires = min(newest.items(), key=lambda item: item[1])
    days = (expires - datetime.date.today()).days
    text = (f"the certificate of {name} has run out ({expires})" if days < 0 else
            f"the certificate of {name} runs out first, in {days} days ({expires})")
    if days <= CERTIFICATE_WARN_DAYS:
        text += ": renew it (docs/operations.md)"
    return by_thresholds("certificates", days, "days left", text, CERTIFICATE_WARN_DAYS,
                         CERTIFICATE_CRITICAL_DAYS, higher_is_worse=False)


def issued_by(authority, newest):
    """Adds the newest certificate of each name the authority issued and did
    not revoke; the authority's own certificate counts too."""
    for certificate in pki.issued(authority):
        if not certificate["revoked"]:
            name = certificate["name"]
            newest[name] = max(newest.get(name, certificate["expires"]), certificate["expires"])
    newest[f"the authority of {authority.path}"] = file_expiry(os.path.join(pki.ca_dir(authority), pki.CA_CERT))
    return newest


def file_expiry(path):
    result = subprocess.run(["openssl", "x509", "-noout", "-enddate", "-in", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise ToolError(f"could not read the certificate {path}: {result.stderr.strip()}")
    ends = result.stdout.strip().partition("=")[2]
    return datetime.datetime.strptime(ends.replace("  ", " "), "%b %d %H:%M:%S %Y %Z").date()


def folder_certificates(site):
    """The certificates a station, office or node folder holds."""
    return {os.path.relpath(path, site.path): file_expiry(path)
            for path in sorted(glob.glob(site.file("*.crt")) + glob.glob(site.file("tls", "*.crt"))
                               + glob.glob(site.file("internal", "*.crt")))}


# ---------------------------------------------------------------- a server's own figures

ARCHIVER = """
SELECT coalesce(extract(epoch FROM now() - last_archived_time)::bigint::text, ''),
       coalesce(last_archived_wal, ''), pg_walfile_name(pg_current_wal_lsn()),
       (last_failed_time IS NOT NULL AND last_failed_time > coalesce(last_archived_time, '-infinity'))::text,
       coalesce(last_failed_time::text, ''), current_setting('archive_mode')
  FROM pg_stat_archiver"""


def segment_number(name):
    """A WAL file's place in the sequence, whatever its timeline."""
    return int(name[8:16], 16) * 0x100 + int(name[16:24], 16)


def archiving(connection, repo_hint):
    age, last, current, failing, failed_at, mode = query(connection, ARCHIVER, "reading the archiver").strip().split("|")
    if mode == "off":
        return Check("archiving", CRITICAL, "the server does not archive its WAL: no restore can reach past the "
                     "last backup", None, "seconds since last archived")
    if failing == "true":
        return Check("archiving", CRITICAL, f"archiving the WAL fails since {failed_at}: see {repo_hint}",
                     int(age) if age else None, "seconds since last archived")
    waiting = segment_number(current) - segment_number(last) - 1 if last[:24].isalnum() and len(last) >= 24 else 0
    text = (f"last segment archived {age} s ago" if age else "nothing archived yet") + \
        (f", {waiting} completed segments waiting" if waiting > 0 else "")
    code = CRITICAL if waiting >= WAITING_SEGMENTS_CRITICAL else WARNING if waiting >= WAITING_SEGMENTS_WARN else OK
    return Check("archiving", code, text, int(age) if age else None, "seconds since last archived")


CONNECTIONS = """
SELECT count(*), current_setting('max_connections')::int - current_setting('superuser_reserved_connections')::int
  FROM pg_stat_activity WHERE backend_type = 'client backend'"""


def connections(connection):
    used, room = (int(x) for x in query(connection, CONNECTIONS, "counting connections").strip().split("|"))
    percent = round(100.0 * used / room, 1) if room > 0 else 100.0
    return by_thresholds("connections", percent, "percent in use",
                         f"{used} of {room} connections in use ({percent}%)", CONNECTIONS_WARN_PERCENT,
                         CONNECTIONS_CRITICAL_PERCENT)


def backup_age(site):
    """The newest backup against the site's policy of one every N hours."""
    every = float(site.setting("backup_every_hours") or DEFAULT_BACKUP_EVERY_HOURS)
    sets = pgbackrest.backup_sets(site)
    if not sets:
        return Check("backup", CRITICAL, "no backup in the repository", None, "hours since last backup")
    newest = sets[-1]
    hours = round((datetime.datetime.now().timestamp() - newest["timestamp"]["stop"]) / 3600.0, 4)
    text = f"newest backup {newest['label']} ({newest['type']}) finished {hours:.1f} h ago; one is due every {every:g} h"
    return by_thresholds("backup", hours, "hours since last backup", text, every * (1 + BACKUP_SLACK),
                         every * (2 + BACKUP_SLACK))


def archive_lag(server):
    """How long the oldest commit not yet in the repository has waited: a
    lost disk now would lose it."""
    since = pgbackrest.unarchived_since(server)
    waited = 0 if since is None else max(0, round((datetime.datetime.now().astimezone() - since).total_seconds()))
    window = pgbackrest.WINDOW_OF_LOSS_SECONDS
    text = ("every commit is in the repository" if since is None else
            f"the oldest commit not yet in the repository waited {waited} s (the window is {window} s)")
    return by_thresholds("archive_lag", waited, "seconds", text, window, 4 * window)


def last_drill(site):
    """The newest restore drill that passed, against the site's policy
    (drill_every_days, default 31)."""
    every = float(site.setting("drill_every_days") or DEFAULT_DRILL_EVERY_DAYS)
    path = site.file(drill.DRILL_FILE)
    if not os.path.isfile(path):
        return Check("drill", OK, f"no restore drill yet: telmar-site restore {site.path} --check, on a schedule "
                     "(docs/operations.md)", None, "days since last drill")
    with open(path, encoding="utf-8") as record:
        finished = datetime.datetime.fromisoformat(json.load(record)["finished"])
    days = (datetime.datetime.now().astimezone() - finished).total_seconds() / 86400.0
    check = by_thresholds("drill", days, "days since last drill", f"the last restore drill passed {days:.1f} days "
                          f"ago; one is due every {every:g} days", every, None)
    check.figure = round(days, 4)
    return check


def backups_set_up(site, server_checks):
    if not pgbackrest.configured(site):
        return [Check("backup", WARNING, f"no backups are set up: telmar-site upgrade {site.path}")]
    return server_checks + [looked("archive_lag", lambda: archive_lag(Server(site))),
                            looked("backup", lambda: backup_age(site)),
                            looked("drill", lambda: last_drill(site)),
                            looked("disk_backups", lambda: free_space("disk_backups", pgbackrest.repo_of(site),
                                                                       "the backup repository"))]


# ---------------------------------------------------------------- the kinds of site

def sqlite_checks(site):
    return [looked("schema", lambda: schema(site)), looked("in_doubt", lambda: in_doubt(site)),
            looked("disk_data", lambda: free_space("disk_data", site.path, "the database"))]


def own_server_checks(site):
    server = Server(site)
    if not server.accepts_connections():
        checks = [Check("server", CRITICAL, f"the server of {site.path} is not running or takes no connections: "
                        f"telmar-site start {site.path}; see {server.data}/server.log")]
    else:
        superuser = server.superuser()
        checks = [Check("server", OK, "accepts connections"), looked("schema", lambda: schema(site)),
                  looked("connections", lambda: connections(superuser))]
        checks = backups_set_up(site, checks + [
            looked("archiving", lambda: archiving(superuser, f"{pgbackrest.backup_dir(site)}/log"))])
    checks += [looked("disk_data", lambda: free_space("disk_data", server.data, "the server's data")),
               looked("in_doubt", lambda: in_doubt(site))]
    if site.setting("listen"):
        checks.append(looked("certificates", lambda: days_left_check(issued_by(site, {}))))
    return checks


def station_checks(site):
    """A station or office folder: its server's database as it sees it."""
    checks = [looked("schema", lambda: schema(site)), looked("in_doubt", lambda: in_doubt(site))]
    if site.setting("connect"):
        checks.append(looked("certificates", lambda: days_left_check(folder_certificates(site))))
    return checks


def node_of(site, found):
    return next((m for m in found if m["name"] == site.setting("cluster_node")), None)


def cluster_members(site):
    found = pg_cluster.members(site)
    names = [name for name, _ in pg_cluster.node_list(site)]
    running = [m["name"] for m in found if m["state"] in ("running", "streaming")]
    leader = next((m["name"] for m in found if m["role"] == "leader" and m["name"] in running), "")
    sync = [m["name"] for m in found if m["role"] == "sync_standby" and m["name"] in running]
    down = [name for name in names if name not in running]
    lags = [int(m["lag"]) for m in found if isinstance(m.get("lag"), int)]
    checks = [Check("nodes", WARNING if down else OK,
                    f"{len(running)} of {len(names)} nodes running" + (f"; down: {', '.join(down)}" if down else ""),
                    len(running), "nodes running"),
              Check("primary", OK if leader else CRITICAL, f"primary {leader}" if leader else
                    "no primary: no payment can be taken", leader or None),
              Check("sync_standby", OK if sync else CRITICAL,
                    f"synchronous standby {', '.join(sync)}" if sync else
                    "no synchronous standby: every commit waits (strict mode) until one is back", len(sync),
                    "synchronous standbys")]
    if lags:
        checks.append(by_thresholds("replication_lag", max(lags), "bytes", f"largest replication lag {max(lags)} "
                                    "bytes", LAG_WARN_BYTES, LAG_CRITICAL_BYTES))
    return checks


def cluster_checks(site):
    checks = looked("nodes", lambda: cluster_members(site))
    checks = checks if isinstance(checks, list) else [checks]
    nodes = pg_cluster_backup.local_nodes(site)
    primary = next((node for node in nodes if pg_cluster_backup.is_primary(node)), None)
    if primary is not None:
        superuser = Server(primary).superuser()
        checks += [looked("schema", lambda: schema(site)) if pg_cluster.is_cluster(site) else
                   Check("schema", OK, "read on the cluster's site"),
                   looked("connections", lambda: connections(superuser))]
        checks += cluster_backups(primary, superuser)
    elif pg_cluster.is_cluster(site):
        checks += [looked("schema", lambda: schema(site))]
    for node in nodes:
        checks.append(looked("disk_data", lambda: free_space("disk_data", Server(node).data,
                                                             f"node {node.setting('cluster_node')}'s data")))
    checks.append(looked("certificates", lambda: days_left_check(cluster_certificates(site))))
    return checks


def cluster_backups(primary, superuser):
    """A cluster made without --backup-repo archives nothing: its standbys
    are copies, not backups, which check says too."""
    if not pgbackrest.configured(primary):
        return [Check("backup", WARNING, "the cluster keeps no backups (made without --backup-repo): its standbys "
                      "are copies, not backups (docs/cluster.md, Backups)")]
    return [looked("archiving", lambda: archiving(superuser, f"{primary.path}/log")),
            looked("archive_lag", lambda: archive_lag(Server(primary))),
            looked("backup", lambda: backup_age(primary))]


def cluster_certificates(site):
    if pg_cluster.is_node(site):
        return folder_certificates(site)
    return issued_by(pg_cluster.internal_authority(site), issued_by(site, {}))


def checks_of(site):
    """The kind of site, in a word, and its checks."""
    if pg_cluster.is_cluster(site) or pg_cluster.is_node(site):
        return "cluster", cluster_checks(site)
    if site.kind() == "sqlite":
        return "sqlite", sqlite_checks(site)
    server = server_of(site)
    if server is not None and server.site.path == site.path and not site.setting("admin"):
        return "server", own_server_checks(site)
    return "station", station_checks(site)
