"""The command line: the contract with IT staff and with the tests."""
import argparse
import json
import os
import re
import shutil
import sys

from . import boot, cards, common, pg_cluster, pgbackrest, schema_versions, sizing
from .common import PROG, Site
from .errors import EXIT_COULD_NOT_CHECK, EXIT_FAILED, EXIT_OK, EXIT_USAGE, ToolError
from .backend import CreateOptions
from .pg_stations import enrol_station, list_stations, renew_server_certificate, revoke_station
from .postgresql import PostgresqlBackend
from .sqlite import SqliteBackend

BACKENDS = {backend.name: backend for backend in (SqliteBackend(), PostgresqlBackend())}

EXIT_CODES = f"""exit status:
  {EXIT_OK}  done (check: the ledger agrees)
  {EXIT_FAILED}  failed, with the reason on stderr (check: the ledger disagrees;
     sql: a statement failed)
  {EXIT_USAGE}  the command line is wrong
  {EXIT_COULD_NOT_CHECK}  check only: could not check (database locked or unreadable,
     server unreachable), with the reason on stderr"""

DATABASE_NAME = re.compile(r"^[a-z_][a-z0-9_]{0,62}$")


def backend_of(site):
    kind = site.kind()
    if kind not in BACKENDS:
        raise ToolError(f"unsupported db '{kind}' in {site.path}/{common.SETTINGS_FILE}")
    return BACKENDS[kind]


# ---------------------------------------------------------------- create

def missing_dirs(path):
    """The folders that making `path` will make, deepest first."""
    missing = []
    path = os.path.realpath(path)
    while not os.path.exists(path):
        missing.append(path)
        path = os.path.dirname(path)
    return tuple(missing)


def refuse_used_folder(path):
    if not os.path.exists(path):
        return
    if not os.path.isdir(path):
        raise ToolError(f"{path} exists and is not a directory")
    if os.listdir(path):
        if os.path.isfile(os.path.join(path, common.SETTINGS_FILE)):
            raise ToolError(f"{path} exists and holds a site; refusing to overwrite it ({PROG} destroy {path} first)")
        raise ToolError(f"{path} exists and is not empty; refusing to overwrite it")


def remove_partial_site(site, backend, created_dir):
    """A failed create leaves the folder as it found it."""
    if os.path.isfile(site.file(common.SETTINGS_FILE)):
        try:
            backend.destroy(site)
        except ToolError as error:
            print(f"{PROG}: {error}", file=sys.stderr)
    if created_dir:
        shutil.rmtree(site.path, ignore_errors=True)
    else:
        for name in os.listdir(site.path):
            path = site.file(name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)


def cmd_create(args):
    if args.server and args.db != "postgresql":
        raise ToolError("create: --server needs --db postgresql")
    if args.database and not (args.server or args.admin):
        raise ToolError("create: --database needs --server or --admin")
    if args.database and not DATABASE_NAME.match(args.database):
        raise ToolError("create: --database must be lower-case letters, digits and _, starting with a letter or _")
    if (args.listen or args.admin or args.server_name) and args.db != "postgresql":
        raise ToolError("create: --listen, --admin and --server-name need --db postgresql")
    if args.server_name and not args.listen:
        raise ToolError("create: --server-name needs --listen")
    if args.stations is not None and (args.db != "postgresql" or args.server or args.admin):
        raise ToolError("create: --stations needs --db postgresql with a server of the site's own")
    if (args.backup_repo or args.backup_retention is not None) and (args.db != "postgresql" or args.server
                                                                     or args.admin):
        raise ToolError("create: --backup-repo and --backup-retention need --db postgresql with a server of the "
                        "site's own")
    refuse_out_of_range("create", "--backup-retention", args.backup_retention, pgbackrest.MAX_RETENTION)
    refuse_out_of_range("create", "--stations", args.stations, sizing.MAX_STATIONS)
    if sum(bool(x) for x in (args.server, args.listen, args.admin)) > 1:
        raise ToolError("create: --server, --listen and --admin exclude each other")
    refuse_used_folder(args.dir)
    options = CreateOptions(with_sample=not args.no_sample,
                            pooling=args.pooling or "on",
                            group=args.group or "", server=args.server or "", database=args.database or "",
                            listen=args.listen or "", server_names=tuple(args.server_name or ()),
                            admin=args.admin or "", created_parents=missing_dirs(args.dir),
                            stations=args.stations or 0, backup_repo=args.backup_repo or "",
                            backup_retention=args.backup_retention or 0)
    if options.group:
        common.group_id(options.group)
    created_dir = not os.path.isdir(args.dir)
    os.makedirs(args.dir, exist_ok=True)
    site = Site(args.dir)
    backend = BACKENDS[args.db]
    try:
        # site.ini first: whatever an interrupted create leaves, destroy can remove.
        common.write_text(site.file(common.SETTINGS_FILE), f"[site]\ndb={args.db}\n")
        common.write_iccom(site)
        contents = backend.create(site, options)
    except BaseException:
        remove_partial_site(site, backend, created_dir)
        raise
    if options.with_sample:
        contents += ", sample data"
    print(f"created site {site.path} ({contents}, pooling {options.pooling})")
    if args.db == "postgresql" and not options.server and not options.admin:
        print(f"its server is running; stop it with: {PROG} stop {site.path}")
    return EXIT_OK


# ---------------------------------------------------------------- the others

def cmd_check(args):
    try:
        site = Site.existing(args.dir)
        disagreements, summary = backend_of(site).ledger(site)
    except ToolError as error:
        print(f"{PROG}: could not check {args.dir}: {error}", file=sys.stderr)
        return EXIT_COULD_NOT_CHECK
    try:
        for warning in backend_of(site).warnings(site):
            print(f"{PROG}: warning: {warning}", file=sys.stderr)
    except ToolError as error:
        print(f"{PROG}: warning: could not compare the stations with the server's size: {error}", file=sys.stderr)
    if disagreements:
        print("\n".join(disagreements))
        print(f"ledger check FAILED for {site.path}", file=sys.stderr)
        print(schema_report(site))
        return EXIT_FAILED
    print(f"ledger OK: {summary}")
    print(schema_report(site))
    return EXIT_OK


def schema_report(site):
    try:
        return schema_versions.report(*backend_of(site).schema_version(site))
    except ToolError as error:
        return f"schema version unknown: {error}"


def cmd_upgrade(args):
    site = Site.existing(args.dir)
    print(backend_of(site).upgrade(site))
    return EXIT_OK


# The calls that stations could not tell the outcome of: the platform keeps
# one JSON object per line in the site's journal.
JOURNAL = "in-doubt.jsonl"
RESOLVED = "in-doubt-resolved.jsonl"
OUTCOME_WORDS = {"done": "stands", "void": "never happened"}


def journal_entries(site):
    path = site.file(JOURNAL)
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as journal:
        return [json.loads(line) for line in journal if line.strip()]


def append_private(path, lines):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(descriptor, "a", encoding="utf-8") as out:
        for line in lines:
            out.write(line + "\n")


def cmd_in_doubt(args):
    site = Site.existing(args.dir)
    for entry in journal_entries(site):
        print(f"{entry['request']}\t{entry['time']}\t{entry['statement']}")
    return EXIT_OK


def cmd_resolve(args):
    site = Site.existing(args.dir)
    backend = backend_of(site)
    entries = journal_entries(site)
    resolved = []
    for entry in entries:
        outcome = backend.outcome(site, entry["request"])
        print(f"{entry['request']}\t{OUTCOME_WORDS[outcome]}\t{entry['statement']}")
        resolved.append(json.dumps({**entry, "outcome": OUTCOME_WORDS[outcome]}, ensure_ascii=False))
    # Resolved for good: the answers are final, so the journal is emptied
    # only after every one of them was given.
    append_private(site.file(RESOLVED), resolved)
    if entries:
        os.remove(site.file(JOURNAL))
    return EXIT_OK


def cmd_sql(args):
    site = Site.existing(args.dir)
    sys.stdout.flush()
    return backend_of(site).sql(site, args.statement)


def cmd_start(args):
    site = Site.existing(args.dir)
    print(backend_of(site).start(site))
    return EXIT_OK


def cmd_stop(args):
    site = Site.existing(args.dir)
    print(backend_of(site).stop(site))
    return EXIT_OK


def cmd_destroy(args):
    if not os.path.exists(args.dir):
        print(f"{args.dir} does not exist: nothing to destroy")
        return EXIT_OK
    site = Site.existing(args.dir)
    backend_of(site).destroy(site)
    shutil.rmtree(site.path)
    print(f"destroyed site {site.path}")
    return EXIT_OK


def cmd_enrol(args):
    refuse_used_folder(args.station_dir)
    site = Site.existing(args.server_dir)
    if pg_cluster.is_cluster(site):
        if args.connect:
            raise ToolError("enrol: a cluster's stations connect to every node; --connect is for a single server",
                            EXIT_USAGE)
        print(pg_cluster.enrol(site.path, args.station_dir, args.name))
    else:
        print(enrol_station(site, args.station_dir, args.name, args.connect))
    return EXIT_OK


def cmd_revoke(args):
    site = Site.existing(args.server_dir)
    revoke = pg_cluster.revoke if pg_cluster.is_cluster(site) else revoke_station
    print(revoke(site, args.name, args.serial or ""))
    return EXIT_OK


def refuse_out_of_range(command, option, value, highest, code=EXIT_FAILED):
    """A count option given (not None) must be 1 to `highest`."""
    if value is not None and not 1 <= value <= highest:
        raise ToolError(f"{command}: {option} must be 1 to {highest}", code)


def cmd_cluster(args):
    action = args.cluster_command
    if action == "create":
        stations = args.stations or sizing.DEFAULT_STATIONS
        refuse_out_of_range("cluster create", "--stations", stations, sizing.MAX_STATIONS, EXIT_USAGE)
        refuse_out_of_range("cluster create", "--backup-retention", args.backup_retention, pgbackrest.MAX_RETENTION,
                            EXIT_USAGE)
        if args.backup_retention is not None and not args.backup_repo:
            raise ToolError("cluster create: --backup-retention needs --backup-repo", EXIT_USAGE)
        print(pg_cluster.create(args.dir, pg_cluster.parse_nodes(args.node), stations, args.failure_detection,
                                not args.no_sample, args.backup_repo or "", args.backup_retention or 0))
    elif action == "status":
        for line in pg_cluster.status(args.dir, args.wait):
            print(line)
    elif action == "switchover":
        print(pg_cluster.switchover(args.dir, args.to or ""))
    elif action == "replace":
        print(pg_cluster.replace(args.dir, args.name))
    else:
        print({"start": pg_cluster.start_node, "stop": pg_cluster.stop_node, "reload": pg_cluster.reload_node,
               "sync-crl": pg_cluster.sync_revocation_list}[action](args.dir))
    return EXIT_OK


def cmd_renew_server(args):
    site = Site.existing(args.server_dir)
    renew = pg_cluster.renew_certificates if pg_cluster.is_cluster(site) else renew_server_certificate
    print(renew(site))
    return EXIT_OK


def cmd_stations(args):
    for line in list_stations(Site.existing(args.server_dir)):
        print(line)
    return EXIT_OK


def file_or_options(site, file, **options):
    """A sqlite site copies to and from a FILE; the others keep their
    backups in a repository of their own and take the options given."""
    given = {name: value for name, value in options.items() if value}
    if site.kind() == "sqlite" and (not file or given):
        raise ToolError("a sqlite site takes FILE" + "".join(f", not --{name}" for name in given), EXIT_USAGE)
    return given


def cmd_backup(args):
    site = Site.existing(args.dir)
    print(backend_of(site).backup(site, args.file, **file_or_options(site, args.file, full=args.full)))
    return EXIT_OK


def cmd_restore(args):
    site = Site.existing(args.dir)
    print(backend_of(site).restore(site, args.file, **file_or_options(site, args.file, to=args.to)))
    return EXIT_OK


def cmd_backups(args):
    site = Site.existing(args.dir)
    for line in backend_of(site).backups(site):
        print(line)
    return EXIT_OK


def cmd_unit(args):
    print(boot.unit_name(Site.existing(args.dir)))
    return EXIT_OK


def cmd_serve(args):
    boot.serve(Site.existing(args.dir), args.process)  # returns only when it cannot become the server
    return EXIT_FAILED


def cmd_card(args):
    site = Site.existing(args.dir)
    if args.card_command == "issue":
        print(cards.issue(site, backend_of(site), args))
    elif args.card_command == "read":
        print(cards.read(site, args))
    else:
        print(cards.erase(site, args))
    return EXIT_OK


# ---------------------------------------------------------------- parser

def parser():
    top = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter, epilog=EXIT_CODES,
        description="Create, run, query, check and remove TELMAR sites; enrol and revoke the "
                    "stations of a PostgreSQL server. 'telmar-site COMMAND --help' tells more.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND")

    def command(name, summary, description):
        sub = commands.add_parser(name, help=summary, description=description, epilog=EXIT_CODES,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        return sub

    create = command("create", "create a site", """\
Create a new site in DIR (which must not exist or be empty): ICCOM.ini,
odbcinst.ini, odbc.ini, site.ini and the database, filled with the sample
cards and accounts unless --no-sample.
  sqlite: one database file, telmar.db, private to you (or --group).
  postgresql: a server of the site's own (data in DIR/pgdata, socket in
  DIR/run, private to you or --group), started and left running; with
  --listen also on TCP for stations on other machines, TLS and station
  certificates only (see enrol). With --server, a station on this machine
  using the server of the site SERVERSITE. With --admin, the database,
  roles and schema on a server the hotel already runs.""")
    create.add_argument("dir", metavar="DIR")
    create.add_argument("--db", choices=sorted(BACKENDS), default="sqlite")
    create.add_argument("--no-sample", action="store_true", help="empty tables")
    create.add_argument("--pooling", choices=("on", "off"),
                        help="stations keep their connections between steps (default: on)")
    create.add_argument("--group", metavar="GROUP",
                        help="an OS group whose members may also use the database (socket folder or file)")
    create.add_argument("--server", metavar="SERVERSITE", help="postgresql: a station using that server")
    create.add_argument("--database", metavar="NAME",
                        help="with --server or --admin: the database to use, made when missing")
    create.add_argument("--listen", metavar="ADDRESS:PORT",
                        help="postgresql: also listen on TCP, TLS with station certificates only")
    create.add_argument("--server-name", metavar="NAME", action="append",
                        help="with --listen: a further host name for the server's certificate")
    create.add_argument("--stations", type=int, metavar="N",
                        help=f"postgresql, own server: the stations it is sized for (default {sizing.DEFAULT_STATIONS}); "
                             "sets max_connections and shared_buffers, see docs/operations.md")
    create.add_argument("--admin", metavar="CONNINFO",
                        help="postgresql: a libpq connection string of an administrator of an existing server")
    create.add_argument("--backup-repo", metavar="REPO",
                        help="postgresql, own server: the folder that keeps its backups and archived WAL, best on "
                             f"another disk (default: DIR/{pgbackrest.DEFAULT_REPO})")
    create.add_argument("--backup-retention", type=int, metavar="N",
                        help=f"postgresql, own server: full backups kept (default {pgbackrest.DEFAULT_RETENTION})")
    create.set_defaults(run=cmd_create)

    for name, summary, run in (("start", "start the site's own server", cmd_start),
                               ("stop", "stop the site's own server", cmd_stop)):
        sub = command(name, summary, f"{summary[0].upper()}{summary[1:]} (PostgreSQL); start waits until it "
                      "accepts connections." if name == "start" else f"{summary[0].upper()}{summary[1:]}.")
        sub.add_argument("dir", metavar="DIR")
        sub.set_defaults(run=run)

    check = command("check", "ledger check", """\
Every member card's balance must equal its opening balance less its standing
(not cancelled) postings, to the cent. Prints one line per card that
disagrees and exits 1; else prints one summary line and exits 0. Exits 3
when it could not check (say, the database is locked or the server is down).""")
    check.add_argument("dir", metavar="DIR")
    check.set_defaults(run=cmd_check)

    upgrade = command("upgrade", "bring a site made by an earlier release to this one", """\
Bring the database of a site made by an earlier release to this release's
schema, in place, keeping every balance, posting and outcome record.
sqlite: a copy of the database is kept first (DIR/telmar.db.before-upgrade-
TIME); then one transaction. postgresql: every site database of the site's
own server (and its templates), or the database on the hotel's server
(--admin sites); each in one transaction, while stations stay connected:
their calls wait for it, and stations of this release refuse the database
until it is done. Running it again does nothing; a database newer than this
tool is refused. Station folders need nothing.""")
    upgrade.add_argument("dir", metavar="DIR")
    upgrade.set_defaults(run=cmd_upgrade)

    sql = command("sql", "run SQL on the site's database", """\
Run SQL on the site's database as its administrator (an enrolled station:
as the station) and print the rows: columns separated by '|', no header,
NULL as an empty field. Exit 1 when a statement fails.""")
    sql.add_argument("dir", metavar="DIR")
    sql.add_argument("statement", metavar="SQL")
    sql.set_defaults(run=cmd_sql)

    destroy = command("destroy", "remove a site", """\
Stop the site's own server if it has one, drop the database that a station
made, and remove DIR.""")
    destroy.add_argument("dir", metavar="DIR")
    destroy.set_defaults(run=cmd_destroy)

    enrol = command("enrol", "make a station folder for another machine", """\
Make STATION_DIR, a folder to copy onto a station machine: the station's
private key and certificate (common name NAME) issued by the site's own
certificate authority, the authority's certificate, and data sources that
reach SERVERSITE over TLS (verify-full) as SA or sa with that certificate.
--connect: the host name (or address) and port the station connects to,
which the server's certificate must name (default: the --listen address).""")
    enrol.add_argument("server_dir", metavar="SERVERSITE")
    enrol.add_argument("station_dir", metavar="STATION_DIR")
    enrol.add_argument("--name", required=True, metavar="NAME")
    enrol.add_argument("--connect", metavar="HOST:PORT")
    enrol.set_defaults(run=cmd_enrol)

    cluster_parser(command)

    revoke = command("revoke", "end a station's access at once", """\
Revoke the certificates of the station NAME (or only the one with --serial,
e.g. the old one after a renewal): the server refuses their new connections
(revocation list) and ends their open sessions.""")
    revoke.add_argument("server_dir", metavar="SERVERSITE")
    revoke.add_argument("name", metavar="NAME")
    revoke.add_argument("--serial", metavar="SERIAL", help="the certificate's serial, as stations lists it")
    revoke.set_defaults(run=cmd_revoke)

    stations = command("stations", "list enrolled stations", """\
One line per station certificate: name, serial, expiry, and whether valid
or revoked.""")
    stations.add_argument("server_dir", metavar="SERVERSITE")
    stations.set_defaults(run=cmd_stations)

    in_doubt = command("in-doubt", "list the calls whose outcome a station could not tell", """\
List the postings and cancellations whose connection broke while they ran
and whose outcome the station could not learn (the server was out of
reach): request, time, statement, one per line, from DIR/in-doubt.jsonl.
Until they are resolved the operator must not simply do them again.""")
    in_doubt.add_argument("dir", metavar="DIR")
    in_doubt.set_defaults(run=cmd_in_doubt)

    resolve = command("resolve", "tell whether each call in doubt stands", """\
Ask the server about every call in DIR/in-doubt.jsonl: "stands" (it
committed: the money moved) or "never happened" (it did not, and now never
will: asking fences it). Prints request, outcome and statement, one per
line, moves them to DIR/in-doubt-resolved.jsonl and empties the journal.
Fails (exit 1) and keeps the journal when the server cannot be reached.""")
    resolve.add_argument("dir", metavar="DIR")
    resolve.set_defaults(run=cmd_resolve)

    renew = command("renew-server", "a new certificate for the server", """\
Issue the server a new key and certificate for the same names (before the
old one expires), and have the running server use it. Stations keep
working: they trust the site's authority, not one certificate.
A cluster's site: new certificates for every node and for the tool; the
nodes on this machine are restarted one at a time to take them up, the
primary last after a switchover; those elsewhere are named, to copy.""")
    renew.add_argument("server_dir", metavar="SERVERSITE")
    renew.set_defaults(run=cmd_renew_server)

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
restore the newest backup and replay the archived WAL up to the latest
archived commit, or with --to up to the last commit before TIME; then start
the server again. Works as well when pgdata is lost.
A cluster's site whose nodes' folders are all on this machine: stop every
node (the primary's last WAL sent first), keep each pgdata, restore onto the
first node and start them all: the others copy it.""")
    restore.add_argument("dir", metavar="DIR")
    restore.add_argument("file", metavar="FILE", nargs="?", help="sqlite only")
    restore.add_argument("--to", metavar="TIME",
                         help="postgresql: e.g. '2026-12-12 14:30:00' (local time) or 2026-12-12T14:30:00+08:00")
    restore.set_defaults(run=cmd_restore)

    backups = command("backups", "list what a restore can reach", """\
postgresql (a server of the site's own): one line per backup in the
repository (label, full/diff/incr, when it finished, its size there), the
archived WAL, and the span of time that restore --to can reach; for a
cluster, run from its site or a node's folder on a node's machine.""")
    backups.add_argument("dir", metavar="DIR")
    backups.set_defaults(run=cmd_backups)

    unit = command("unit", "the systemd unit that starts the site's server with the machine", """\
Print the instance of telmar-server@.service (Debian package telmar-server)
that runs the server of the site DIR, made by root, as the postgres user:
  systemctl enable --now "$(telmar-site unit DIR)"
Stop the server that create left running first (telmar-site stop DIR).
For a cluster node's folder, print its instances of telmar-etcd@.service,
telmar-patroni@.service and telmar-crl@.timer (Debian package
telmar-cluster-node):
  systemctl enable --now $(telmar-site unit NODE)""")
    unit.add_argument("dir", metavar="DIR")
    unit.set_defaults(run=cmd_unit)

    serve = command("serve", "run the site's server in the foreground (for the unit)", """\
Become the server of the site DIR in the foreground, with the PostgreSQL
release that made its data, as the unit telmar-server@.service does. Run by
the server's owner; stop it with SIGINT.
For a cluster node's folder, become its etcd member or its Patroni, as the
units telmar-etcd@.service and telmar-patroni@.service do; stop either with
SIGTERM (Patroni stops PostgreSQL, a primary handing over first).""")
    serve.add_argument("dir", metavar="DIR")
    serve.add_argument("process", nargs="?", choices=sorted(boot.NODE_UNIT_TEMPLATES),
                       help="a cluster node's process")
    serve.set_defaults(run=cmd_serve)

    card = command("card", "issue, read or erase a one-card on a PC/SC reader", """\
Cards for the PC/SC reader driver (Drive1=YKTPCSC.dll): the card must carry
the hotel one-card application (docs/reader-driver.md). The reader is
--reader, else Reader in the site's ICCOM.ini, else the only one connected.
  issue: write this hotel's record for card NUMBER onto a blank card; the
  number must have a row in YKT_BRIDGE, the agent code is LOCAL_AGENT's
  unless --agent.
  read: show what the card holds.
  erase: blank the card's record.""")
    card_commands = card.add_subparsers(dest="card_command", metavar="ACTION", required=True)
    for action, summary in (("issue", "write a card record onto a blank card"),
                            ("read", "show the card's record"),
                            ("erase", "blank the card's record")):
        sub = card_commands.add_parser(action, help=summary, description=summary)
        sub.add_argument("dir", metavar="SITE")
        sub.add_argument("--reader", metavar="NAME", help="the reader's PC/SC name, or the start of it")
        sub.add_argument("--wait", metavar="SECONDS", type=float, default=10.0,
                         help="how long to wait for a card (default 10)")
        if action == "issue":
            sub.add_argument("--number", required=True, metavar="NUMBER", help="the card number, digits")
            sub.add_argument("--agent", metavar="CODE", help="the agent code (default: LOCAL_AGENT's)")
        sub.set_defaults(run=cmd_card)
    return top


def cluster_parser(command):
    cluster = command("cluster", "a cluster of PostgreSQL servers that goes on when one machine dies", """\
A cluster site: PostgreSQL on two or more machines (three keep taking
payments when one dies), each run by Patroni with an etcd member, one
primary and synchronous standbys; TLS between all of them (docs/cluster.md).
  create SRV --node NAME=ADDRESS...: the site and its authorities, and one
  folder per node in SRV/nodes/NAME to copy onto that machine.
  start NODE / stop NODE: the node's etcd and Patroni (with its PostgreSQL),
  run by the server's OS user, on the machine the folder is on.
  reload NODE: the node's server reads its files again (a new revocation list).
  sync-crl NODE: install the revocation list that revoke published in etcd,
  when it is newer and signed by the site's authority (the node's timer
  telmar-crl@ runs it every minute).
  status SRV [--wait SECONDS]: each node's role, state and lag.
  switchover SRV [--to NAME]: a planned change of primary.
  replace SRV NAME: a dead node's machine is replaced by a new one with the
  same address and an empty disk: run before starting the new one.""")
    actions = cluster.add_subparsers(dest="cluster_command", metavar="ACTION", required=True)
    create = actions.add_parser("create", help="make a cluster site and its node folders")
    create.add_argument("dir", metavar="SRV")
    create.add_argument("--node", action="append", required=True, metavar="NAME=ADDRESS",
                        help="a node: its name and the address stations reach it at (all on one port, 5432)")
    create.add_argument("--stations", type=int, metavar="N",
                        help=f"the stations each node is sized for (default {sizing.DEFAULT_STATIONS})")
    create.add_argument("--failure-detection", choices=sorted(pg_cluster.DETECTION), default="standard",
                        help="how soon a dead primary is replaced: standard (a 30 s lease) or fast (10 s)")
    create.add_argument("--no-sample", action="store_true", help="empty tables")
    create.add_argument("--backup-repo", metavar="REPO",
                        help="the folder that keeps the cluster's backups and archived WAL, at the same path on "
                             "every node (a shared folder); without it the cluster keeps no backups")
    create.add_argument("--backup-retention", type=int, metavar="N",
                        help=f"full backups kept (default {pgbackrest.DEFAULT_RETENTION})")
    for action, summary in (("start", "start a node's etcd and Patroni"), ("stop", "stop a node"),
                            ("reload", "have a node's server read its files again"),
                            ("sync-crl", "install the revocation list published by revoke")):
        actions.add_parser(action, help=summary).add_argument("dir", metavar="NODE")
    status = actions.add_parser("status", help="each node's role, state and lag")
    status.add_argument("dir", metavar="SRV")
    status.add_argument("--wait", type=float, default=0, metavar="SECONDS",
                        help="first wait until there is a primary and every node streams from it")
    switchover = actions.add_parser("switchover", help="a planned change of primary")
    switchover.add_argument("dir", metavar="SRV")
    switchover.add_argument("--to", metavar="NAME", help="the new primary (default: the synchronous standby)")
    replace = actions.add_parser("replace", help="let a new machine take a dead node's place")
    replace.add_argument("dir", metavar="SRV")
    replace.add_argument("name", metavar="NAME", help="the dead node")
    cluster.set_defaults(run=cmd_cluster)


def main(argv):
    arguments = parser().parse_args(argv)
    if not getattr(arguments, "run", None):
        parser().print_help(sys.stderr)
        return EXIT_USAGE
    try:
        return arguments.run(arguments)
    except ToolError as error:
        print(f"{PROG}: {error}", file=sys.stderr)
        return error.code
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return EXIT_FAILED
