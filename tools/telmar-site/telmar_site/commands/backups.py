"""Backups of a site: backup, restore (and restore drills), backups."""
import argparse

from ..backups import drill, pgbackrest
from ..common import Site
from ..databases.kinds import backend_of
from ..errors import EXIT_OK, EXIT_USAGE, ToolError


def file_or_options(site, file, **options):
    """A sqlite site copies to and from a FILE; the others keep their
    backups in a repository of their own and take the options given."""
    given = {name: value for name, value in options.items() if value is not None and value is not False}
    if site.kind() == "sqlite" and (not file or given):
        raise ToolError("a sqlite site takes FILE" + "".join(f", not --{name}" for name in given), EXIT_USAGE)
    return given


def cmd_backup(args):
    site = Site.existing(args.dir)
    print(backend_of(site).backup(site, args.file, **file_or_options(site, args.file, full=args.full)))
    return EXIT_OK


def cmd_restore(args):
    site = Site.existing(args.dir)
    options = file_or_options(site, args.file, to=args.to, timeline=args.timeline, check=args.check)
    if options.pop("check", False):
        pgbackrest.refuse_file(args.file, "restore")
        for line in drill.drill(site, **options):
            print(line)
        return EXIT_OK
    print(backend_of(site).restore(site, args.file, **options))
    return EXIT_OK


def cmd_backups(args):
    site = Site.existing(args.dir)
    for line in backend_of(site).backups(site):
        print(line)
    return EXIT_OK


def positive_number(text):
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a timeline number (1, 2, ...)")
    return int(text)


def add(command):
    backup = command("backup", "copy a site's database while stations pay", """\
sqlite: copy the database as it stood at one moment to FILE (which must not
exist), while stations go on paying (SQLite's online backup), and check the
copy's integrity. FILE holds the cards' PINs: it is made private to you.
postgresql (a server of the site's own): take a backup into the site's
repository, incremental (what changed since the last backup) or --full.
A cluster (made with --backup-repo): on its primary, run from the cluster's
site or the primary's node folder, on the primary's machine.""")
    backup.add_argument("dir", metavar="DIR")
    backup.add_argument("file", metavar="FILE", nargs="?", help="sqlite only")
    backup.add_argument("--full", action="store_true", help="postgresql: a full backup")
    backup.set_defaults(run=cmd_backup)

    restore = command("restore", "put a copy back as the site's database", """\
sqlite: check FILE (SQLite's integrity check and the ledger check) and,
only when both pass, keep the database as it is now as
DIR/telmar.db.replaced-TIME, then write FILE into the database in one
transaction: stations find the restored data at their next step.
postgresql (a server of the site's own): stop the server (first sending its
last WAL to the repository), keep DIR/pgdata as DIR/pgdata.replaced-TIME,
restore the newest backup on the history restored and replay the archived
WAL up to its latest archived commit, or with --to up to the last commit
before TIME; then start the server again. The history is the timeline
the server runs on (when it is gone, the newest), or --timeline N (backups
lists them).
Works as well when pgdata is lost. A target no restore can reach is refused
before anything is stopped; a restore that fails puts the data back and
starts the server on it.
--check: a restore drill: the same restore into a scratch server beside the
live one (which is not touched; nothing is added to the repository), the
integrity check (amcheck) and the ledger check on it, what it would bring
back, and the scratch server removed; a drill that passes is recorded in
DIR/last-drill.json.
A cluster's site whose nodes' folders are all on this machine: stop every
node (the primary's last WAL sent first), keep each pgdata, restore onto the
first node and start them all: the others copy it.""")
    restore.add_argument("dir", metavar="DIR")
    restore.add_argument("file", metavar="FILE", nargs="?", help="sqlite only")
    restore.add_argument("--to", metavar="TIME",
                         help="postgresql: e.g. '2026-12-12 14:30:00' (local time) or 2026-12-12T14:30:00+08:00")
    restore.add_argument("--timeline", metavar="N", type=positive_number,
                         help="postgresql: the history to restore along (default: the server's own)")
    restore.add_argument("--check", action="store_true",
                         help="postgresql, own server: a restore drill into a scratch server; the live one stays")
    restore.set_defaults(run=cmd_restore)

    backups = command("backups", "list what a restore can reach", """\
postgresql (a server of the site's own): one line per backup in the
repository (label, full/diff/incr, when it finished, its size there), the
archived WAL, and the span of time that restore --to can reach; for a
cluster, run from its site or a node's folder on a node's machine.""")
    backups.add_argument("dir", metavar="DIR")
    backups.set_defaults(run=cmd_backups)
