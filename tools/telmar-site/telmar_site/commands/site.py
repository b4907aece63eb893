"""Commands on a whole site: create, start, stop, check, upgrade, sql, destroy."""
import os
import re
import shutil
import sys

from .. import common
from ..backups import pgbackrest
from ..access import pki
from ..office import logins as office_logins
from ..common import PROG, Site
from ..databases import schema_versions, sizing
from ..databases.backend import CreateOptions
from ..databases.kinds import BACKENDS, backend_of
from ..databases.pg_common import parse_address
from ..databases.sqlite import unused_name
from ..errors import EXIT_COULD_NOT_CHECK, EXIT_FAILED, EXIT_OK, ToolError
from .options import refuse_out_of_range, refuse_used_folder


DATABASE_NAME = re.compile(r"^[a-z_][a-z0-9_]{0,62}$")


def missing_dirs(path):
    """The folders that making `path` will make, deepest first."""
    missing = []
    path = os.path.realpath(path)
    while not os.path.exists(path):
        missing.append(path)
        path = os.path.dirname(path)
    return tuple(missing)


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


CREATE_LOGS = (os.path.join("pgdata", "server.log"), "initdb.log")


def keep_create_logs(site):
    """A failed create removes what it made, but not the logs that say why:
    they are kept beside the folder. Returns {where it was: where it is}."""
    kept = {}
    for log in CREATE_LOGS:
        if os.path.isfile(site.file(log)):
            target = unused_name(f"{site.path}.create-failed-{os.path.basename(log)}")
            shutil.copyfile(site.file(log), target)
            kept[site.file(log)] = target
    return kept


def told_where_logs_are(message, kept):
    for was, now in kept.items():
        message = message.replace(was, now) if was in message else f"{message} (log kept in {now})"
    return message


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
    if args.listen:
        parse_address(args.listen, "create: --listen")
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
    except ToolError as error:
        kept = keep_create_logs(site)
        remove_partial_site(site, backend, created_dir)
        raise ToolError(told_where_logs_are(str(error), kept), error.code) from None
    except BaseException:
        remove_partial_site(site, backend, created_dir)
        raise
    if options.with_sample:
        contents += ", sample data"
    print(f"created site {site.path} ({contents}, pooling {options.pooling})")
    if args.db == "postgresql" and not options.server and not options.admin:
        print(f"its server is running; stop it with: {PROG} stop {site.path}")
    return EXIT_OK


def older_schema(site):
    """What check says of a database older than this tool, or ''."""
    try:
        version, written_by = backend_of(site).schema_version(site)
    except ToolError:
        return ""
    return schema_versions.report(version, written_by) if version < schema_versions.CURRENT else ""


def cmd_check(args):
    try:
        site = Site.existing(args.dir)
        # An earlier release's database lacks what the ledger now adds up.
        older = older_schema(site)
        if older:
            raise ToolError(older)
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


def backend_step(name):
    """A command that runs one step of the site's backend and prints what
    the step says it did."""
    def run(args):
        site = Site.existing(args.dir)
        print(getattr(backend_of(site), name)(site))
        return EXIT_OK
    return run


cmd_upgrade, cmd_start, cmd_stop = (backend_step(name) for name in ("upgrade", "start", "stop"))



def cmd_sql(args):
    site = Site.existing(args.dir)
    sys.stdout.flush()
    return backend_of(site).sql(site, args.statement)


def enrolled_logins(site):
    """The stations and office logins whose certificates the site's own
    authority issued and did not revoke: they lose their server with it."""
    if not os.path.isfile(os.path.join(pki.ca_dir(site), "index.txt")):
        return []
    offices = [c for c in pki.issued(site) if c["name"].startswith(office_logins.CERTIFICATE_PREFIX)]
    return [c["name"] for c in pki.station_certificates(site) + offices if not c["revoked"]]


def what_destroy_removes(site):
    """The parts of the folder worth naming before they go."""
    parts = {"pgdata": "the server's data (every database of the site)", pki.CA_DIR: "the certificate authority",
             pgbackrest.DEFAULT_REPO: "the backups and archived WAL kept in the folder",
             "telmar.db": "the database", "nodes": "the cluster's node folders"}
    return [f"{site.file(part)}: {what}" for part, what in parts.items() if os.path.exists(site.file(part))]


def cmd_destroy(args):
    if not os.path.exists(args.dir):
        print(f"{args.dir} does not exist: nothing to destroy")
        return EXIT_OK
    site = Site.existing(args.dir)
    enrolled = enrolled_logins(site)
    if enrolled and not args.force:
        raise ToolError(f"{site.path} serves {len(enrolled)} enrolled stations and office logins, which would lose "
                        f"their server: {', '.join(enrolled)}. Revoke them first ({PROG} revoke), or destroy with "
                        "--force")
    for line in what_destroy_removes(site):
        print(f"removing {line}")
    backend_of(site).destroy(site)
    shutil.rmtree(site.path)
    print(f"destroyed site {site.path}")
    return EXIT_OK


def add(command):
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
made, and remove DIR, naming what goes with it. A server that still serves
enrolled stations or office logins (not revoked) is refused unless --force.
Backups kept outside DIR stay; destroy says where.""")
    destroy.add_argument("dir", metavar="DIR")
    destroy.add_argument("--force", action="store_true",
                         help="destroy a server even though stations or office logins are enrolled")
    destroy.set_defaults(run=cmd_destroy)
