"""Backups of a site's own PostgreSQL server through pgBackRest: full and
incremental backups into a repository folder, and every WAL segment pushed
there as soon as it is complete (continuous archiving), so that a restore
brings the database back to its latest archived commit or to any moment
since the oldest backup.

The site keeps pgBackRest's configuration, log and lock in its `backup/`
folder; the repository is a folder the site names (by default
`backup/repo`, on the same disk as the data: see `warnings`). pgBackRest
runs as the server's OS user, reads only that configuration (never
/etc/pgbackrest) and reaches the server through the site's socket."""
import datetime
import json
import os
import re
import shlex
import secrets
import subprocess
import time

from .. import common
from ..databases import pg_common, pg_server
from ..common import PROG
from ..errors import EXIT_USAGE, ToolError
from ..safety import account
from ..databases.sqlite import unused_name

BACKUP_DIR = "backup"
CONFIG_FILE = "pgbackrest.conf"
DEFAULT_REPO = os.path.join(BACKUP_DIR, "repo")
DEFAULT_RETENTION = 4
MAX_RETENTION = 100
# The server closes a segment that holds a commit at the latest this long
# after the one before, however little was written, and sends it to the
# repository: with pgBackRest's own moment, the window of loss when the
# disk is lost (docs/operations.md, Backups).
ARCHIVE_TIMEOUT_SECONDS = 5
# The longest a payment waits for the repository (docs/operations.md,
# Backups: measured with tills paying): `check` warns beyond it.
WINDOW_OF_LOSS_SECONDS = 15
# How long a restore waits for the WAL it is about to replace to reach the
# repository.
ARCHIVE_WAIT_SECONDS = 60
SETTINGS_FILE = "telmar-archiving.conf"
TARGET_NOT_REACHED = "recovery ended before configured recovery target was reached"
ARCHIVE_FAILING = """
SELECT last_failed_time FROM pg_stat_archiver
 WHERE last_failed_time > coalesce(last_archived_time, '-infinity')
"""


def default_repo(site):
    return site.file(DEFAULT_REPO)


def backup_dir(site):
    return site.file(BACKUP_DIR)


def config_path(site):
    return os.path.join(backup_dir(site), CONFIG_FILE)


def stanza(site):
    """The site's folder name: sites sharing one repository keep apart. A
    cluster's nodes share the cluster's scope."""
    return site.setting("scope") or re.sub(r"[^A-Za-z0-9_-]", "_", os.path.basename(site.path)) or "telmar"


def configured(site):
    return os.path.isfile(config_path(site))


def config_value(site, key):
    for line in account.read_text(config_path(site)).splitlines():
        name, _, value = line.partition("=")
        if name.strip() == key:
            return value.strip()
    raise ToolError(f"{config_path(site)} has no {key}")


def set_up_here(site):
    """Backups are set up for the server in this folder: a server site that
    was moved still names its old place, and archives nothing."""
    return configured(site) and config_value(site, "pg1-path") == pg_server.Server(site).data


def repo_to_keep(site):
    """The repository a new setup of `site` uses: the one it had (moved
    with the site when it lay in the site's folder), else the default."""
    if not configured(site):
        return default_repo(site)
    repo, old_site = repo_of(site), os.path.dirname(config_value(site, "pg1-path"))
    return site.path + repo[len(old_site):] if repo.startswith(old_site + os.sep) else repo


def config_text(site, server, repo, retention, cipher_pass=""):
    # neutral-umask=n: pgBackRest makes its files with the caller's umask
    # (the tool's and the server's: 077), not group-readable ones.
    cipher = [] if not cipher_pass else ["repo1-cipher-type=aes-256-cbc", f"repo1-cipher-pass={cipher_pass}"]
    return "\n".join([
        f"# Written by {PROG}: the backups of the server of {site.path}.",
        "[global]",
        f"repo1-path={repo}",
        f"repo1-retention-full={retention}",
        *cipher,
        f"log-path={backup_dir(site)}/log",
        f"lock-path={backup_dir(site)}/lock",
        "log-level-console=warn",
        "log-level-file=info",
        "neutral-umask=n",
        "start-fast=y",
        "compress-type=zst",
        "",
        f"[{stanza(site)}]",
        f"pg1-path={server.data}",
        f"pg1-socket-path={server.socket_dir}",
        f"pg1-port={server.port}",
        f"pg1-user={pg_common.SUPERUSER}",
        ""])


def site_options(site):
    return [f"--config-path={backup_dir(site)}", f"--stanza={stanza(site)}"]


def pgbackrest_argv(site, *arguments):
    return pg_common.as_server_user(["pgbackrest", *site_options(site), *arguments])


def run_pgbackrest(site, *arguments, what):
    # Only the site's configuration counts: no PGBACKREST_ or PG settings
    # of the caller's.
    env = {key: value for key, value in os.environ.items() if not key.startswith("PG")}
    with common.private_files():
        return common.run(pgbackrest_argv(site, *arguments), env=env, what=what).stdout


def archive_push_command(site):
    """The server runs it through the shell, as its own OS user."""
    return " ".join(shlex.quote(part) for part in ["pgbackrest", *site_options(site), "archive-push"]) + " %p"


def archiving_settings(site):
    command = archive_push_command(site).replace("'", "''")
    return "\n".join([
        f"# Written by {PROG}: every WAL segment goes to the backup repository of",
        f"# {config_path(site)}; one that holds a commit is closed and sent at the",
        f"# latest {ARCHIVE_TIMEOUT_SECONDS} s after the one before it.",
        "wal_level = replica",
        "archive_mode = on",
        f"archive_command = '{command}'",
        f"archive_timeout = {ARCHIVE_TIMEOUT_SECONDS}",
        ""])


def include_archiving_settings(server):
    line = f"include_if_exists = '{SETTINGS_FILE}'"
    if line not in pg_server.server_file_text(server, "postgresql.conf").splitlines():
        pg_server.append_server_file(server, "postgresql.conf", f"\n# TELMAR site: continuous archiving.\n{line}\n")


# ---------------------------------------------------------------- setting up

def configure(server_site, repo, retention):
    """Sets up backups and continuous archiving for the running server of
    `server_site` (a postgresql site with a server of its own), with the
    repository folder `repo` (made when missing) keeping `retention` full
    backups; returns the words that describe it.

    Idempotent, so that it also brings a site made by an older release to
    the same setup: it (re)writes the site's backup/pgbackrest.conf and the
    server's pgdata/telmar-archiving.conf (included from postgresql.conf),
    restarts the server only when archiving was off (else reloads it),
    creates the stanza where missing, and takes a full backup when the
    repository holds none of this server (else only checks that a WAL
    segment reaches the repository). Raises ToolError when the server is
    not running, `repo` lies inside pgdata, or the server's OS user cannot
    write `repo`."""
    server = pg_server.Server(server_site)
    if not server.running():
        raise ToolError(f"the server of {server_site.path} is not running: {PROG} start {server_site.path}")
    repo = os.path.abspath(repo)
    if (repo + os.sep).startswith(server.data + os.sep):
        raise ToolError(f"the backup repository {repo} cannot lie inside the server's data {server.data}")
    make_backup_dirs(server_site)
    make_repo(repo)
    write_owned(config_path(server_site), config_text(server_site, server, repo, retention))
    pg_server.write_server_file(server, SETTINGS_FILE, archiving_settings(server_site))
    include_archiving_settings(server)
    apply_server_settings(server)
    run_pgbackrest(server_site, "stanza-create", what="creating the backup stanza")
    # A backup waits until its WAL reaches the repository: it checks the
    # archiving as well.
    if backup_sets(server_site):
        run_pgbackrest(server_site, "check", what="checking that WAL reaches the backup repository")
    else:
        run_pgbackrest(server_site, "backup", "--type=full", what="taking the first full backup")
    return f"backups in {repo}, {retention} full kept"


def make_backup_dirs(site):
    """backup/ with pgBackRest's log and lock folders, the server's OS user's."""
    make_private_dir(backup_dir(site))
    for name in ("log", "lock"):
        make_private_dir(os.path.join(backup_dir(site), name))


def make_private_dir(path):
    account.make_dir(path, 0o700)


def write_owned(path, text):
    account.write_file(path, text)


def make_repo(repo):
    """The repository belongs to the server's OS user, private; folders made
    on the way to it are made enterable for that user."""
    parent = os.path.dirname(repo)
    missing = []
    while not os.path.exists(parent):
        missing.append(parent)
        parent = os.path.dirname(parent)
    if not os.path.isdir(repo):
        os.makedirs(os.path.dirname(repo), exist_ok=True)
        account.make_dir(repo, 0o700)
        for made in missing:
            os.chmod(made, os.stat(made).st_mode | 0o001)
    if subprocess.run(pg_common.as_server_user(["test", "-w", repo, "-a", "-x", repo])).returncode != 0:
        raise ToolError(f"the server's OS user {pg_common.server_os_user()} cannot write the backup repository "
                        f"{repo}: give it the folder, and a way into it")


def apply_server_settings(server):
    """archive_mode takes a restart; the other settings a reload."""
    if pg_common.query(server.superuser(), "SHOW archive_mode", "reading archive_mode").strip() == "off":
        server.stop()
        server.start()
    else:
        pg_common.query(server.superuser(), "SELECT pg_reload_conf()", "reloading the server's configuration")


# ---------------------------------------------------------------- a cluster's node

# A cluster's repository is a shared folder that other machines serve: the
# nodes encrypt what they put there (pgBackRest's repository encryption),
# with a key that each node's folder and the cluster's site keep private.
CIPHER_FILE = "backup-cipher.key"


def new_cipher_pass():
    return secrets.token_urlsafe(48)


def cluster_keeps_backups(site):
    """A cluster made with --backup-repo: its site and every node folder."""
    return bool(site.setting("backup_repo"))


def node_archiving_parameters(node):
    """The archiving settings Patroni gives the server of a cluster's node
    (none when the cluster keeps no backups), with NODE/backup/
    pgbackrest.conf written for the node's place."""
    if not cluster_keeps_backups(node):
        return {}
    make_backup_dirs(node)
    with open(node.file(CIPHER_FILE), encoding="utf-8") as key:
        cipher_pass = key.read().strip()
    write_owned(config_path(node), config_text(node, pg_server.Server(node), node.setting("backup_repo"),
                                               int(node.setting("backup_retention") or DEFAULT_RETENTION),
                                               cipher_pass))
    return {"archive_mode": "on", "archive_command": archive_push_command(node),
            "archive_timeout": ARCHIVE_TIMEOUT_SECONDS}


def node_stanza_create_line(node):
    """For a node's bootstrap script, run once by the node that makes the
    cluster while its server runs: the stanza, before any WAL is pushed."""
    if not cluster_keeps_backups(node):
        return ""
    return (f"pgbackrest --stanza={shlex.quote(stanza(node))} --config-path=\"$(dirname \"$0\")/{BACKUP_DIR}\" "
            "stanza-create\n")


# ---------------------------------------------------------------- the commands

def own_server(site, command):
    """Backups are made where the server runs: by the site that owns it."""
    server = site.setting("server")
    if server == "${SITE}":
        if not configured(site):
            raise ToolError(f"{site.path} has no backups set up ({config_path(site)} is missing)")
        return pg_server.Server(site)
    if server:
        raise ToolError(f"{site.path} uses the server of {server}: {PROG} {command} {server}")
    raise ToolError(f"{site.path} has no server of its own: its database is backed up where its server runs")


def refuse_file(path, command):
    if path:
        raise ToolError(f"{command}: a postgresql site keeps its backups in its repository, not in a FILE "
                        f"({PROG} backups lists them)", EXIT_USAGE)


def backup(site, path, full):
    refuse_file(path, "backup")
    own_server(site, "backup")
    kind = "full" if full else "incr"
    run_pgbackrest(site, "backup", f"--type={kind}", what=f"the {kind} backup")
    latest = backup_sets(site)[-1]
    return f"took backup {latest['label']} ({latest['type']}) of {site.path} into {repo_of(site)}"


def point_in_time(text):
    """A --to TIME: ISO 8601, local time unless it carries an offset; never
    in the future."""
    if not text.strip():
        raise ToolError("--to is empty: give a time such as 2026-12-12 14:30:00, or leave --to out for the latest "
                        "archived commit; nothing was stopped", EXIT_USAGE)
    try:
        moment = datetime.datetime.fromisoformat(text.strip()).astimezone()
    except ValueError:
        raise ToolError(f"--to: '{text}' is not a time such as 2026-12-12 14:30:00 or 2026-12-12T14:30:00+08:00; "
                        "nothing was stopped", EXIT_USAGE) from None
    if moment > datetime.datetime.now().astimezone():
        raise ToolError(f"--to {show_time(moment)} is in the future: nothing was stopped; "
                        "restore without --to for the latest archived commit", EXIT_USAGE)
    return moment


class Target:
    """What a restore brings back: one history of the server (a timeline,
    with the timelines it branched from), to its last archived commit or to
    the last commit before `moment`, replayed on `backup`, the newest
    backup on that history that ended before the moment."""

    def __init__(self, timeline, moment, backup):
        self.timeline, self.moment, self.backup = timeline, moment, backup

    def options(self):
        return [f"--set={self.backup['label']}", f"--target-timeline={self.timeline}"]

    def moment_options(self):
        return ["--type=time", f"--target={self.moment.isoformat(' ', 'microseconds')}", "--target-exclusive",
                "--target-action=promote"]


def plan(site, to=None, timeline=None, running_on=None):
    """The Target that `--to` and `--timeline` ask for, found from what the
    repository holds; a target that cannot be reached is refused here,
    before anything is stopped: exit 2 for a --to or --timeline that no
    restore can reach. Without --timeline, the history of the timeline the
    server runs on (`running_on`), else the newest."""
    moment = point_in_time(to) if to is not None else None
    stanza_info = info(site)
    histories = timeline_histories(site, stanza_info)
    if timeline is None:
        timeline = running_on if running_on in histories else max(histories)
    elif timeline not in histories:
        raise ToolError(f"--timeline {timeline}: the repository holds timeline {', '.join(map(str, sorted(histories)))}"
                        "; nothing was stopped", EXIT_USAGE)
    on_history = [b for b in stanza_info.get("backup", []) if on_timeline(b, histories[timeline])]
    if not on_history:
        raise ToolError(f"the repository of {site.path} holds no backup on the history of timeline {timeline}: "
                        f"nothing was stopped; {PROG} backups {site.path} lists what there is")
    if moment is None:
        return Target(timeline, None, on_history[-1])
    earliest = restorable_after(on_history[0])
    if moment < earliest:
        raise ToolError(f"--to {show_time(moment)} is before the earliest restorable moment of timeline {timeline}, "
                        f"{show_time(earliest)}, a second after the oldest backup on it ended: nothing was stopped; "
                        f"{PROG} backups {site.path} lists what can be restored", EXIT_USAGE)
    return Target(timeline, moment, [b for b in on_history if restorable_after(b) <= moment][-1])


def restorable_after(backup):
    """A second after the backup ended: pgBackRest records whole seconds."""
    return moment_of(backup["timestamp"]["stop"] + 1)


def timeline_histories(site, stanza_info):
    """{timeline: {each timeline of its history: the LSN where the history
    left it, None for the timeline itself}} for every timeline the
    repository knows (PostgreSQL's history files)."""
    archive_id = stanza_info["archive"][-1]["id"] if stanza_info.get("archive") else ""
    folder = f"archive/{stanza(site)}/{archive_id}"
    names = run_pgbackrest(site, "repo-ls", folder, what="listing the archived timelines").split() if archive_id else []
    histories = {1: {1: None}}
    for name in names:
        if re.fullmatch(r"[0-9A-F]{8}\.history", name):
            text = run_pgbackrest(site, "repo-get", f"{folder}/{name}", what=f"reading the timeline history {name}")
            timeline = int(name[:8], 16)
            histories[timeline] = {**parse_history(text), timeline: None}
    return histories


def parse_history(text):
    """PostgreSQL's history file: per line a parent timeline and the LSN at
    which the next one branched off it."""
    ends = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit():
            ends[int(fields[0])] = lsn_number(fields[1])
    return ends


def lsn_number(text):
    high, _, low = text.partition("/")
    return (int(high, 16) << 32) + int(low, 16)


def on_timeline(backup, history):
    """Whether the backup lies on the history: taken on one of its
    timelines, and ended before the history left that one."""
    taken_on = int(backup["archive"]["start"][:8], 16)
    if taken_on not in history:
        return False
    left_at = history[taken_on]
    return left_at is None or lsn_number(backup["lsn"]["stop"]) <= left_at


def restore(site, path, to=None, timeline=None):
    """Stops the server, keeps its pgdata (if any) as pgdata.replaced-TIME,
    restores the backup the target needs and replays the archived WAL: to
    the end of the history, or up to the last commit before `to`. The
    server is started again and the command returns once it takes
    payments; a restore that fails puts the data it replaced back and
    starts the server on it."""
    refuse_file(path, "restore")
    server = own_server(site, "restore")
    target = plan(site, to, timeline, running_timeline(server))
    stop_for_restore(site, server)
    kept = set_aside(server)
    try:
        restored_to = restore_into(site, server, target)
    except ToolError as error:
        raise put_back(server, kept, error) from error
    kept_words = f"what it replaced is kept in {kept}" if kept else "there was no pgdata to keep"
    return f"restored the server of {site.path} to {restored_to}; {kept_words}"


def running_timeline(server):
    """The timeline the server runs on; None when it does not answer."""
    if not server.running():
        return None
    return int(pg_common.query(server.superuser(), "SELECT timeline_id FROM pg_control_checkpoint()",
                               "reading the server's timeline"))


def put_back(server, kept, error):
    """The error to report once the data the restore was to replace runs
    again (when there was any)."""
    if not kept:
        return error
    if server.postmaster_alive():
        server.stop()
    failed = unused_name(f"{server.data}.failed-restore-{datetime.datetime.now():%Y%m%dT%H%M%S}")
    if os.path.exists(server.data):
        os.rename(server.data, failed)
    os.rename(kept, server.data)
    server.start()
    return ToolError(f"{error}; the server runs again on the data it had before (what the restore made is kept in "
                     f"{failed})")


def stop_for_restore(site, server):
    """What the server wrote goes to the repository before it stops, so
    that a restore loses nothing it committed; of a server that died, the
    segments it completed but had not sent yet."""
    if server.postmaster_alive():
        if server.accepts_connections():
            archive_current_wal(server)
        server.stop()
    elif server.accepts_connections():
        raise ToolError(f"a server answers on {server.socket_dir} though {server.data} names none: stop it first")
    push_completed_segments(site, server)


def push_completed_segments(site, server):
    status = os.path.join(server.data, "pg_wal", "archive_status")
    if not os.path.isdir(status):
        return
    for name in sorted(os.listdir(status)):
        segment, ready, _ = name.partition(".ready")
        if ready:
            run_pgbackrest(site, "archive-push", os.path.join(server.data, "pg_wal", segment),
                           what=f"sending the WAL segment {segment}")


def archive_current_wal(server):
    segment = pg_common.query(server.superuser(), "SELECT pg_walfile_name(pg_switch_wal())",
                               "closing the current WAL segment").strip()
    pending = f"SELECT count(*) FROM pg_ls_archive_statusdir() WHERE name = '{segment}.ready'"
    deadline = time.monotonic() + ARCHIVE_WAIT_SECONDS
    while pg_common.query(server.superuser(), pending, "asking whether the WAL is archived").strip() != "0":
        if time.monotonic() > deadline:
            raise ToolError(f"the WAL segment {segment} did not reach the repository within {ARCHIVE_WAIT_SECONDS} s; "
                            f"nothing was replaced: see {server.site.file(BACKUP_DIR, 'log')} and "
                            f"{server.data}/server.log")
        time.sleep(0.2)


def set_aside(server):
    if not os.path.exists(server.data):
        return ""
    kept = unused_name(f"{server.data}.replaced-{datetime.datetime.now():%Y%m%dT%H%M%S}")
    os.rename(server.data, kept)
    return kept


def restore_into(site, server, target, place=()):
    """Restores into a new pgdata and starts the server; a time after the
    last archived commit of the history is never reached, and then
    everything archived is what committed before it. `place`: options that
    put the restored server elsewhere than the site's own."""
    options = [*place, *target.options()]
    latest = f"the latest archived commit of timeline {target.timeline}"
    if not target.moment:
        start_restored(site, server, options)
        words = latest
    elif start_restored(site, server, options + target.moment_options()):
        words = f"the last commit before {show_time(target.moment)} on timeline {target.timeline}"
    else:
        start_restored(site, server, options)
        words = f"{latest} (none was archived after {show_time(target.moment)})"
    send_first_segment(server)
    return f"{words}, from backup {target.backup['label']}"


def send_first_segment(server):
    """A server that has just left recovery may not close a segment on
    archive_timeout until its next checkpoint is due, minutes later: a
    checkpoint sets that timer going, and the switch sends the new
    timeline's first segment at once."""
    pg_common.query(server.superuser(), "CHECKPOINT", "checkpointing the restored server")
    pg_common.query(server.superuser(), "SELECT pg_switch_wal()", "closing the restored server's first segment")


def start_restored(site, server, options):
    """True once the restored server has left recovery and takes payments;
    False when it stopped because the recovery target is not in the
    archive."""
    account.remove_tree(server.data)
    account.make_dir(server.data, 0o700)
    run_pgbackrest(site, "restore", *options, what="restoring the backup")
    log = os.path.join(server.data, "server.log")
    log_start = os.path.getsize(log) if os.path.exists(log) else 0
    try:
        server.start()
        if left_recovery(server):
            return True
    except ToolError:
        pass
    if options and target_not_reached(log, log_start):
        return False
    raise ToolError(f"the restored server of {site.path} did not start; see {log}")


def left_recovery(server):
    while server.postmaster_alive():
        if pg_common.query(server.superuser(), "SELECT pg_is_in_recovery()", "asking about recovery").strip() == "f":
            return True
        time.sleep(0.2)
    return False


def target_not_reached(log, start):
    with open(log, encoding="utf-8", errors="replace") as text:
        text.seek(start)
        return TARGET_NOT_REACHED in text.read()


# ---------------------------------------------------------------- what there is

def info(site):
    output = run_pgbackrest(site, "info", "--output=json", what="reading the repository")
    stanzas = json.loads(output)
    return stanzas[0] if stanzas else {}


def backup_sets(site):
    return info(site).get("backup", [])


def repo_of(site):
    return config_value(site, "repo1-path")


def moment_of(epoch):
    return datetime.datetime.fromtimestamp(epoch).astimezone()


def show_time(moment):
    return moment.isoformat(" ")


def last_archived(site, segment):
    """When the newest archived segment reached the repository: everything
    committed before then is in the repository."""
    found = [os.path.getmtime(os.path.join(folder, name))
             for folder, _, names in os.walk(os.path.join(repo_of(site), "archive", stanza(site)))
             for name in names if name.startswith(segment)]
    return moment_of(max(found)) if found else None


def backups(site):
    """The lines of `telmar-site backups`: each backup, the archived WAL,
    and the span of time a restore can reach."""
    own_server(site, "backups")
    return listing(site)


def listing(site):
    stanza_info = info(site)
    histories = timeline_histories(site, stanza_info)
    lines = [f"{b['label']}\t{b['type']}\tfinished {show_time(moment_of(b['timestamp']['stop']))}\t"
             f"{megabytes(b['info']['repository']['delta'])} in the repository"
             for b in stanza_info.get("backup", [])]
    latest = None
    for archive in stanza_info.get("archive", []):
        if archive.get("min"):
            lines.append(f"WAL\t{archive['min']} to {archive['max']}")
            latest = last_archived(site, archive["max"]) or latest
    for timeline, history in sorted(histories.items()):
        if timeline > 1:
            parent = max(t for t in history if t != timeline)
            lines.append(f"timeline\t{timeline}\tbranched from timeline {parent} at {show_lsn(history[parent])}")
    return lines + [window(stanza_info, histories, latest)]


def window(stanza_info, histories, latest):
    """The span that restore --to reaches on the newest history: from a
    second after its oldest backup to the last segment archived."""
    newest = max(histories)
    on_history = [b for b in stanza_info.get("backup", []) if on_timeline(b, histories[newest])]
    if not on_history:
        return (f"restorable\tnothing yet: no backup on the history of timeline {newest} ("
                + stanza_info.get("status", {}).get("message", "no backup") + ")")
    earliest = restorable_after(on_history[0])
    if latest is None or latest < earliest:
        return (f"restorable\tthe end of backup {on_history[0]['label']} only, so far; --to reaches from "
                f"{show_time(earliest)} once WAL written after it is archived")
    return f"restorable\tfrom {show_time(earliest)} to {show_time(latest)} (timeline {newest})"


def show_lsn(number):
    return f"{number >> 32:X}/{number & 0xFFFFFFFF:X}"


def megabytes(size):
    return f"{size / 1e6:.1f} MB"


# ---------------------------------------------------------------- check

def warnings(site):
    """What `check` points out about the backups of a server of the site's
    own; never raises."""
    if not configured(site):
        return [f"no backups are set up for the server of {site.path} (a site made by an older release): "
                f"{PROG} upgrade {site.path} sets them up"]
    server = pg_server.Server(site)
    found = []
    try:
        repo = repo_of(site)
        if os.stat(repo).st_dev == os.stat(server.data).st_dev:
            found.append(f"the backup repository {repo} is on the same disk as the server's data: a lost disk "
                         "loses both; give it another disk (docs/operations.md, Backups)")
        failing = pg_common.query(server.superuser(), ARCHIVE_FAILING, "reading the archiver's state").strip()
        waiting = unarchived_since(server)
    except (OSError, ToolError) as error:
        return found + [f"could not look at the backups: {error}"]
    if failing:
        found.append(f"archiving the WAL fails since {failing}: see {backup_dir(site)}/log and "
                     f"{server.data}/server.log")
    if waiting and datetime.datetime.now().astimezone() - waiting > datetime.timedelta(seconds=WINDOW_OF_LOSS_SECONDS):
        found.append(f"a commit of {show_time(waiting)} has not reached the backup repository, more than "
                     f"{WINDOW_OF_LOSS_SECONDS} s later: a lost disk would lose it; see {backup_dir(site)}/log and "
                     f"{server.data}/server.log")
    return found


# Where the WAL not yet archived begins: the oldest segment waiting for the
# archiver, else the start of the segment being written; and where it ends.
UNARCHIVED_WAL = r"""
WITH size AS (SELECT setting::numeric AS bytes FROM pg_settings WHERE name = 'wal_segment_size'),
     flushed AS (SELECT pg_current_wal_flush_lsn() - '0/0'::pg_lsn AS at),
     waiting AS (SELECT min(left(name, 24)) AS segment FROM pg_ls_archive_statusdir()
                  WHERE name ~ '^[0-9A-F]{24}\.ready$'
                    AND left(name, 8) = left(pg_walfile_name(pg_current_wal_flush_lsn()), 8))
SELECT '0/0'::pg_lsn + coalesce(
           (('x' || substr(segment, 9, 8))::bit(32)::bigint * (4294967296 / bytes)
            + ('x' || substr(segment, 17, 8))::bit(32)::bigint) * bytes,
           at - mod(at, bytes)),
       '0/0'::pg_lsn + at
  FROM size, flushed, waiting
"""
FIRST_COMMIT = """
SELECT min(substring(description FROM '^[^;]+')::timestamptz)
  FROM pg_get_wal_records_info('{start}', '{end}')
 WHERE resource_manager = 'Transaction' AND record_type IN ('COMMIT', 'COMMIT_PREPARED')
"""


def unarchived_since(server):
    """When the oldest commit that has not reached the repository committed
    (None when every commit has): read from the WAL itself with
    pg_walinspect, made in the postgres database when missing."""
    pg_common.query(server.superuser(), "CREATE EXTENSION IF NOT EXISTS pg_walinspect", "reading the WAL")
    start, end = pg_common.query(server.superuser(), UNARCHIVED_WAL, "finding the WAL not yet archived").strip().split("|")
    if lsn_number(start) >= lsn_number(end):
        return None
    first = pg_common.query(server.superuser(), FIRST_COMMIT.format(start=start, end=end),
                            "finding the oldest commit not yet archived").strip()
    return datetime.datetime.fromisoformat(first).astimezone() if first else None


def tell_where_backups_stay(site):
    """A site that is destroyed leaves the backups outside its folder."""
    if not configured(site):
        return
    repo = repo_of(site)
    if not repo.startswith(site.path + os.sep):
        print(f"the backups of {site.path} stay in {repo} (stanza {stanza(site)}); remove "
              f"{repo}/backup/{stanza(site)} and {repo}/archive/{stanza(site)} when they are no longer needed")
