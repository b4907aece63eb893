"""The embedded database: one SQLite file, telmar.db, behind both data sources."""
import datetime
import os
import shutil
import sqlite3
import subprocess

from . import schema_versions
from .. import common
from .backend import Backend
from ..errors import CouldNotCheck, ToolError

DATABASE_FILE = "telmar.db"
# How long a station waits for another one's write (ms), and how long the
# ledger check waits before it reports that it could not read.
STATION_TIMEOUT_MS = 10000
CHECK_TIMEOUT_MS = 3000

# Member cards whose Surplus is not their opening plus their office
# movements less their standing postings, and hotel accounts whose Balance is
# not their opening plus their standing postings. Money is compared in
# integer cents; floating point only formats the report.
LEDGER_DISAGREEMENTS = """
WITH moved AS (
    SELECT CardID AS card, sum(CAST(round(CAST(Amount AS REAL) * 100) AS INTEGER)) AS cents
      FROM CardMovement GROUP BY CardID
), standing AS (
    SELECT AcctType, CASE WHEN AcctType = 4 THEN CardNo ELSE Acct END AS account,
           sum(CAST(round(CAST(Amount AS REAL) * 100) AS INTEGER)) AS cents
      FROM yktpaydetail WHERE cancel = 0 GROUP BY 1, 2
), cards AS (
    SELECT s.CardID AS card,
           CAST(round(CAST(s.Surplus AS REAL) * 100) AS INTEGER) AS surplus,
           (SELECT CAST(round(CAST(o.Opening AS REAL) * 100) AS INTEGER)
              FROM SavingsCardOpening o WHERE o.CardID = s.CardID) AS opening,
           coalesce(m.cents, 0) AS moved, coalesce(p.cents, 0) AS posted
      FROM SavingsCard s
      LEFT JOIN moved m ON m.card = s.CardID
      LEFT JOIN standing p ON p.AcctType = 4 AND p.account = s.CardID
), balances AS (
    SELECT 1 AS AcctType, 'guest' AS kind, Acct, Balance FROM GstProfile
    UNION ALL SELECT 2, 'group', Acct, Balance FROM GrpProfile
    UNION ALL SELECT 3, 'travel-agent', Acct, Balance FROM Tamain
), accounts AS (
    SELECT b.kind, b.Acct AS account,
           CAST(round(CAST(b.Balance AS REAL) * 100) AS INTEGER) AS balance,
           coalesce((SELECT CAST(round(CAST(o.Opening AS REAL) * 100) AS INTEGER) FROM ProfileOpening o
                      WHERE o.AcctType = b.AcctType AND o.Acct = b.Acct), 0) AS opening,
           coalesce(p.cents, 0) AS posted
      FROM balances b
      LEFT JOIN standing p ON p.AcctType = b.AcctType AND p.account = b.Acct
)
SELECT line FROM (
    SELECT 1 AS part, card AS sort, CASE
           WHEN opening IS NULL THEN printf('card %s: no opening balance in SavingsCardOpening', card)
           ELSE printf('card %s: Surplus %.2f, expected %.2f (opening %.2f, office movements %.2f, '
                       || 'less postings %.2f)', card, surplus / 100.0, (opening + moved - posted) / 100.0,
                       opening / 100.0, moved / 100.0, posted / 100.0)
           END AS line
      FROM cards WHERE opening IS NULL OR surplus <> opening + moved - posted
    UNION ALL
    SELECT 2, kind || account, printf('%s account %d: Balance %.2f, expected %.2f (opening %.2f plus postings %.2f)',
                                      kind, account, balance / 100.0, (opening + posted) / 100.0,
                                      opening / 100.0, posted / 100.0)
      FROM accounts WHERE balance <> opening + posted
) ORDER BY part, sort;
SELECT (SELECT count(*) FROM SavingsCard) || ' member cards, '
    || (SELECT count(*) FROM yktpaydetail WHERE AcctType = 4 AND cancel = 0)
    || ' standing member-card postings, '
    || (SELECT count(*) FROM CardMovement) || ' office movements, '
    || ((SELECT count(*) FROM GstProfile) + (SELECT count(*) FROM GrpProfile) + (SELECT count(*) FROM Tamain))
    || ' hotel accounts';
"""


def sqlite_cli(database, *options, timeout_ms=STATION_TIMEOUT_MS):
    if shutil.which("sqlite3") is None:
        raise ToolError("sqlite3 not found: install the Debian package sqlite3")
    return ["sqlite3", "-batch", "-bail", "-cmd", f".timeout {timeout_ms}", *options, database]


class SqliteBackend(Backend):
    name = "sqlite"

    def create(self, site, options):
        common.write_odbcinst(site, options.pooling, "SQLite3", "SQLite3 ODBC Driver",
                              common.odbc_driver_path("SQLite3", "libsqliteodbc"))
        common.write_odbc_ini(site, "SQLite3", [("Database", "${SITE}/" + DATABASE_FILE),
                                                ("Timeout", str(STATION_TIMEOUT_MS))])
        scripts = [common.read_sql("sqlite", "schema.sql"), common.read_sql("sqlite", "procedures.sql"),
                   common.read_sql("sqlite", "office.sql"),
                   schema_versions.STAMP_SQL]
        if options.with_sample:
            scripts.append(common.read_sql("sample.sql"))
        database = site.file(DATABASE_FILE)
        # The file holds the cards' PINs: its folder and it are the owner's,
        # or shared with the group the site names and nobody else.
        self._make_private(site, options.group)
        with common.private_files():
            common.run(sqlite_cli(database), input_text="".join(scripts), what="loading the database scripts")
        self._share_with_group(database, options.group, 0o660)
        return "sqlite"

    @staticmethod
    def _make_private(site, group):
        os.chmod(site.path, 0o700)
        if group:
            # New journal files take the folder's group (set-group-ID folder).
            os.chown(site.path, -1, common.group_id(group))
            os.chmod(site.path, 0o2770)

    @staticmethod
    def _share_with_group(path, group, mode):
        if group:
            os.chown(path, -1, common.group_id(group))
            os.chmod(path, mode)

    def database_file(self, site):
        return site.file(DATABASE_FILE)

    def sql(self, site, statement):
        argv = sqlite_cli(site.file(DATABASE_FILE), "-noheader", "-list", "-separator", "|", "-nullvalue", "")
        return 0 if subprocess.run([*argv, statement]).returncode == 0 else 1

    def rows(self, site, statement):
        argv = sqlite_cli(site.file(DATABASE_FILE), "-noheader", "-list", "-separator", "\x1f", "-nullvalue", "")
        output = common.run([*argv, statement], what="querying the database").stdout
        return [line.split("\x1f") for line in output.splitlines()]

    def ledger(self, site):
        return ledger_of(site.file(DATABASE_FILE))

    def backup(self, site, path):
        """A copy of the database as it stood at one moment, taken while
        stations pay (SQLite's online backup), private to the owner."""
        if os.path.exists(path):
            raise ToolError(f"{path} exists; refusing to overwrite it")
        partial = f"{path}.partial"
        copy_database(site.file(DATABASE_FILE), partial)
        problem = integrity_problem(partial)
        if problem:
            os.remove(partial)
            raise ToolError(f"the copy failed its integrity check: {problem}")
        os.replace(partial, path)
        return f"backed up {site.file(DATABASE_FILE)} to {path}"

    def restore(self, site, path):
        """Checks the copy; keeps the database as it is now beside it; then
        writes the copy into the live database in one transaction, so that
        stations see the one or the other, never a mixture, and find it at
        their next step."""
        if os.path.isdir(path):
            raise ToolError(f"{path} is a folder; give the FILE that {common.PROG} backup wrote: nothing was replaced")
        if not os.path.exists(path):
            raise ToolError(f"{path} does not exist: nothing was replaced")
        problem = integrity_problem(path)
        if problem:
            raise ToolError(f"{path} failed its integrity check; nothing was replaced: {problem}")
        try:
            disagreements, _ = ledger_of(path)
        except CouldNotCheck as error:
            raise ToolError(f"{path} is not a site's database; nothing was replaced: {error}") from error
        if disagreements:
            raise ToolError(f"{path} fails the ledger check; nothing was replaced:\n" + "\n".join(disagreements))
        database = site.file(DATABASE_FILE)
        kept = unused_name(site.file(f"{DATABASE_FILE}.replaced-{datetime.datetime.now():%Y%m%dT%H%M%S}"))
        copy_database(database, kept)
        copy_database(path, database)
        return f"restored {database} from {path}; what it replaced is kept in {kept}"

    def schema_version(self, site):
        return version_of(site.file(DATABASE_FILE))

    def upgrade(self, site):
        """A copy of the database first, kept beside it; then every step,
        the procedures made anew and the version row in one transaction:
        stations wait for it as for any write."""
        database = site.file(DATABASE_FILE)
        found, _ = version_of(database)
        if found == schema_versions.CURRENT:
            return schema_versions.up_to_date(database)
        steps = schema_versions.steps("sqlite", found, database)
        kept = unused_name(site.file(f"{DATABASE_FILE}.before-upgrade-{datetime.datetime.now():%Y%m%dT%H%M%S}"))
        copy_database(database, kept)
        script = ("PRAGMA journal_mode = WAL;\nBEGIN IMMEDIATE;\n" + steps + drop_code_objects(database)
                  + common.read_sql("sqlite", "procedures.sql")
                  + common.read_sql("sqlite", "office.sql") + schema_versions.STAMP_SQL + "COMMIT;\n")
        common.run(sqlite_cli(database), input_text=script, what="upgrading the database")
        return schema_versions.summary(database, found) + f"; the database as it was is kept in {kept}"

    def outcome(self, site, request):
        raise ToolError(f"{site.path} is a sqlite site: its calls are never in doubt")

    def start(self, site):
        return f"{site.path} is a sqlite site: there is no server to start"

    def stop(self, site):
        return f"{site.path} is a sqlite site: there is no server to stop"

    def destroy(self, site):
        pass


def ledger_of(database):
    if not os.path.isfile(database):
        raise CouldNotCheck(f"{database} does not exist")
    result = subprocess.run(sqlite_cli(database, "-noheader", "-list", timeout_ms=CHECK_TIMEOUT_MS),
                            input=LEDGER_DISAGREEMENTS, capture_output=True, text=True, encoding="utf-8")
    if result.returncode != 0:
        raise CouldNotCheck(result.stderr.strip() or f"sqlite3 exited {result.returncode}")
    lines = result.stdout.splitlines()
    return lines[:-1], lines[-1]


def version_of(database):
    """(version, release that wrote it or '') of a site's database file;
    releases before versions were recorded are told by their tables."""
    if not os.path.isfile(database):
        raise ToolError(f"{database} does not exist")
    connection = sqlite3.connect(database, timeout=STATION_TIMEOUT_MS / 1000)
    try:
        tables = {row[0] for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        if "TelmarSchema" not in tables:
            return (2 if "YktLimit" in tables else 1), ""
        row = connection.execute("SELECT Version, Release FROM TelmarSchema WHERE Id = 1").fetchone()
    except sqlite3.Error as error:
        raise ToolError(f"reading the schema version of {database}: {error}") from error
    finally:
        connection.close()
    if row is None:
        raise ToolError(f"{database} records no schema version: its TelmarSchema table is empty")
    return int(row[0]), row[1]


def drop_code_objects(database):
    """Statements that drop the procedures (views with their triggers) and
    every other trigger, so that procedures.sql makes this release's."""
    connection = sqlite3.connect(database, timeout=STATION_TIMEOUT_MS / 1000)
    try:
        objects = connection.execute("SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger')"
                                     " ORDER BY type = 'trigger'").fetchall()
    finally:
        connection.close()
    return "".join(f'DROP {kind.upper()} IF EXISTS "{name}";\n' for kind, name in objects)


def copy_database(source, target):
    """SQLite's online backup, all pages in one step: the copy is the source
    as one read transaction saw it, however much others write meanwhile.
    Into a live database it is one write transaction."""
    for path in (source, target):
        if not os.path.isdir(os.path.dirname(os.path.abspath(path))):
            raise ToolError(f"the folder {os.path.dirname(os.path.abspath(path))} does not exist: make it first, "
                            "or name a copy in a folder that does")
    with common.private_files():
        try:
            source_connection = sqlite3.connect(source, timeout=STATION_TIMEOUT_MS / 1000)
            target_connection = sqlite3.connect(target, timeout=STATION_TIMEOUT_MS / 1000)
        except sqlite3.Error as error:
            raise ToolError(f"copying {source} to {target}: {error}") from error
    try:
        source_connection.backup(target_connection)
    except sqlite3.Error as error:
        raise ToolError(f"copying {source} to {target}: {error}") from error
    finally:
        target_connection.close()
        source_connection.close()


def integrity_problem(database):
    """'' when SQLite finds the file sound, else what it found."""
    try:
        connection = sqlite3.connect(database)
        try:
            rows = [row[0] for row in connection.execute("PRAGMA integrity_check")]
        finally:
            connection.close()
    except sqlite3.Error as error:
        return str(error)
    return "" if rows == ["ok"] else "; ".join(rows)


def unused_name(path):
    """`path`, or `path`.2, .3... when it is taken: nothing kept is overwritten."""
    candidate, number = path, 1
    while os.path.exists(candidate):
        number += 1
        candidate = f"{path}.{number}"
    return candidate
