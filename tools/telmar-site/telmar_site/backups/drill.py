"""Restore drills: the repository restored into a scratch server beside
the live one, checked (PostgreSQL's amcheck on every table and index, and
the ledger check), described and removed. The live server, its data and
the repository are not touched: the scratch server listens on a socket of
its own only and archives nothing, so it adds no timeline to the
repository. The last successful drill is recorded in the site's folder
(DRILL_FILE), for whoever reports the site's state."""
import datetime
import json
import os
import shutil
import tempfile

from . import pgbackrest
from .. import common
from ..databases import pg_common, pg_server
from ..databases.postgresql import LEDGER_DISAGREEMENTS
from ..errors import ToolError
from ..safety import account

DRILL_DIR = "drill"
# {"finished": ISO 8601 time with offset, "target", "backup", "timeline",
#  "postings", "newest_posting"}: written only when a drill passed.
DRILL_FILE = "last-drill.json"
# Small, whatever the live server is sized for: the scratch server serves
# the checks alone.
SCRATCH_SETTINGS = ("listen_addresses=", "archive_mode=off", "hot_standby=off", "ssl=off", "shared_buffers=32MB",
                    "max_connections=10")

INTEGRITY_CHECK = """
CREATE EXTENSION IF NOT EXISTS amcheck;
SELECT format('%s: block %s: %s', c.oid::regclass, h.blkno, h.msg)
  FROM pg_class c CROSS JOIN LATERAL verify_heapam(c.oid) h
 WHERE c.relkind IN ('r', 'm', 't') AND c.relpersistence = 'p';
SELECT count(*) || ' indexes, '
    || (SELECT count(*) FROM pg_class c WHERE c.relkind IN ('r', 'm', 't') AND c.relpersistence = 'p') || ' tables'
  FROM (SELECT bt_index_check(i.indexrelid, true)
          FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid JOIN pg_am a ON a.oid = c.relam
         WHERE a.amname = 'btree' AND c.relpersistence = 'p' AND i.indisvalid AND i.indisready) checked;
"""

WHAT_IT_HOLDS = """
SELECT count(*), coalesce(max(PayNo), 0) FROM yktpaydetail;
SELECT format('no. %s, %s, %s at %s', PayNo, TRANS_ID, Amount, PostTime) FROM yktpaydetail
 ORDER BY PayNo DESC LIMIT 1;
"""


class ScratchServer(pg_server.Server):
    """A restored copy of the site's server in SITE/backup/drill, with its
    socket in a short folder of its own under the system's temporary
    folder (the socket path has a length limit)."""

    def __init__(self, site):
        super().__init__(site)
        self.folder = os.path.join(pgbackrest.backup_dir(site), DRILL_DIR)
        self.run_dir = ""

    @property
    def data(self):
        return os.path.join(self.folder, "pgdata")

    @property
    def socket_dir(self):
        return self.run_dir

    def prepare(self):
        self.remove()  # what an interrupted drill left
        pgbackrest.make_private_dir(self.folder)
        self.run_dir = tempfile.mkdtemp(prefix="telmar-drill-")
        account.hand_over(self.run_dir)

    def start(self):
        self.start_with([option for setting in SCRATCH_SETTINGS for option in ("-c", setting)])

    def remove(self):
        if self.postmaster_alive():
            self.stop()
        account.remove_tree(self.folder)
        if self.run_dir:
            shutil.rmtree(self.run_dir, ignore_errors=True)


def drill(site, to=None, timeline=None):
    """Restores what `restore` would (the same target) into a scratch
    server, checks it, removes it and returns the lines that say what a
    restore would bring back; raises ToolError when the copy fails a check."""
    live = pgbackrest.own_server(site, "restore")
    target = pgbackrest.plan(site, to, timeline, pgbackrest.running_timeline(live))
    scratch = ScratchServer(site)
    try:
        scratch.prepare()
        restored_to = pgbackrest.restore_into(site, scratch, target,
                                              (f"--pg1-path={scratch.data}", "--archive-mode=off"))
        found = examine(scratch, site.setting("database"))
    finally:
        scratch.remove()
    record(site, target, found)
    return [f"drill: restored to {restored_to} into a scratch server, checked it "
            "and removed it; the live server was not touched",
            f"integrity OK: {found['integrity']} checked (amcheck)",
            f"ledger OK: {found['ledger']}",
            f"postings: {found['postings']}; newest: {found['newest_posting'] or 'none'}",
            *[line for line in pgbackrest.listing(site) if line.startswith("restorable\t")]]


def examine(scratch, database):
    connection = scratch.superuser(database)
    integrity = lines_of(connection, INTEGRITY_CHECK, "checking the restored copy's tables and indexes")
    if integrity[:-1]:
        raise ToolError("the restored copy fails its integrity check:\n" + "\n".join(integrity[:-1]))
    ledger = lines_of(connection, LEDGER_DISAGREEMENTS, "the ledger check of the restored copy")
    if ledger[:-1]:
        raise ToolError("the restored copy fails the ledger check:\n" + "\n".join(ledger[:-1]))
    counts, newest = (lines_of(connection, WHAT_IT_HOLDS, "reading the restored postings") + [""])[:2]
    return {"integrity": integrity[-1], "ledger": ledger[-1], "postings": int(counts.split("|")[0]),
            "newest_posting": newest}


def lines_of(connection, script, what):
    return common.run(pg_common.psql_argv(connection, "-At"), input_text=script, env=pg_common.psql_env(),
                      what=what).stdout.splitlines()


def record(site, target, found):
    common.write_text(site.file(DRILL_FILE), json.dumps({
        "finished": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        "target": pgbackrest.show_time(target.moment) if target.moment else "latest",
        "backup": target.backup["label"], "timeline": target.timeline,
        "postings": found["postings"], "newest_posting": found["newest_posting"]}) + "\n")
