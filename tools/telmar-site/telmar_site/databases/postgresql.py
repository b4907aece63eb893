"""PostgreSQL: a server of the site's own, stations on this machine that use
it through its Unix socket, and stations on other machines that reach it
over TLS with certificates from the site's own authority.

Roles (see db/README.md): telmar_owner (NOLOGIN) owns the databases, tables
and procedures; SA and sa, members of telmar_station, may only read the
tables the plug-in reads and call zorYkt and vekYkt, which run with the
owner's rights; telmar_admin, the tool's own login, is a member of the owner
and never given to a station; postgres, the bootstrap superuser, makes roles
and databases. Over the socket a login is allowed by the OS user (peer, with
an ident map); over TCP only TLS with a station certificate (cert), which
maps to SA or sa and nothing else."""
import os
import re
import subprocess
import sys

from . import pg_upgrade, sizing
from .. import common
from ..access import pki
from ..backups import pgbackrest
from ..cluster import pg_cluster, pg_cluster_backup
from .backend import Backend
from ..common import PROG, Site
from ..errors import CouldNotCheck, ToolError
from .pg_common import (ADMIN_ROLE, DEFAULT_DATABASE, READY_WAIT_SECONDS, SOCKET_PATH_LIMIT, parse_address, psql_argv,
                        psql_env, query, run_psql)
from .pg_schema import (OWN_SERVER_SQL, ROLES_SQL, create_database, create_on_hotel_server, create_templates,
                        database_exists, drop_hotel_database, hotel_connection, write_socket_odbc_config)
from .pg_server import Server, init_cluster, prepare_server_dirs, server_of
from ..access.pg_stations import station_connection
from ..office import logins as office_logins


# Member cards whose Surplus is not their opening plus their office
# movements less their standing postings, and hotel accounts whose Balance is
# not their opening plus their standing postings.
LEDGER_DISAGREEMENTS = """
WITH standing AS (
    SELECT AcctType, CASE WHEN AcctType = 4 THEN CardNo ELSE Acct::text END AS account, sum(Amount) AS amount
      FROM yktpaydetail WHERE cancel = 0 GROUP BY 1, 2
), balances AS (
    SELECT 1 AS AcctType, 'guest' AS kind, Acct, Balance FROM GstProfile
    UNION ALL SELECT 2, 'group', Acct, Balance FROM GrpProfile
    UNION ALL SELECT 3, 'travel-agent', Acct, Balance FROM Tamain
)
SELECT line FROM (
    SELECT 1 AS part, s.CardID AS sort, CASE
           WHEN o.Opening IS NULL THEN format('card %s: no opening balance in SavingsCardOpening', s.CardID)
           ELSE format('card %s: Surplus %s, expected %s (opening %s, office movements %s, less postings %s)',
                       s.CardID, s.Surplus, o.Opening + m.moved - p.posted, o.Opening, m.moved, p.posted)
           END AS line
      FROM SavingsCard s
      LEFT JOIN SavingsCardOpening o ON o.CardID = s.CardID
     CROSS JOIN LATERAL (SELECT coalesce(sum(c.Amount), 0.00)::numeric(14,2) AS moved
                           FROM CardMovement c WHERE c.CardID = s.CardID) m
     CROSS JOIN LATERAL (SELECT coalesce(sum(d.amount), 0.00)::numeric(14,2) AS posted
                           FROM standing d WHERE d.AcctType = 4 AND d.account = s.CardID) p
     WHERE o.Opening IS NULL OR s.Surplus <> o.Opening + m.moved - p.posted
    UNION ALL
    SELECT 2, b.kind || b.Acct, format('%s account %s: Balance %s, expected %s (opening %s plus postings %s)',
                                       b.kind, b.Acct, b.Balance, o.opening + p.posted, o.opening, p.posted)
      FROM balances b
     CROSS JOIN LATERAL (SELECT coalesce(max(po.Opening), 0.00)::numeric(14,2) AS opening FROM ProfileOpening po
                          WHERE po.AcctType = b.AcctType AND po.Acct = b.Acct) o
     CROSS JOIN LATERAL (SELECT coalesce(sum(d.amount), 0.00)::numeric(14,2) AS posted
                           FROM standing d WHERE d.AcctType = b.AcctType AND d.account = b.Acct::text) p
     WHERE b.Balance <> o.opening + p.posted
) lines ORDER BY part, sort;
SELECT (SELECT count(*) FROM SavingsCard) || ' member cards, '
    || (SELECT count(*) FROM yktpaydetail WHERE AcctType = 4 AND cancel = 0)
    || ' standing member-card postings, '
    || (SELECT count(*) FROM CardMovement) || ' office movements, '
    || (SELECT count(*) FROM GstProfile) + (SELECT count(*) FROM GrpProfile) + (SELECT count(*) FROM Tamain)
    || ' hotel accounts';
"""


def in_cluster(site):
    return pg_cluster.is_cluster(site) or pg_cluster.is_node(site)


class PostgresqlBackend(Backend):
    name = "postgresql"

    # ------------------------------------------------------------ create

    def create(self, site, options):
        if options.admin:
            return create_on_hotel_server(site, options)
        if options.server:
            return self._create_local_station(site, options)
        return self._create_server(site, options)

    def _create_server(self, site, options):
        settings = {"server": "${SITE}", "database": DEFAULT_DATABASE,
                    "stations": str(options.stations or sizing.DEFAULT_STATIONS)}
        if options.listen:
            settings["listen"] = parse_address(options.listen, "--listen")
        if options.group:
            settings["group"] = options.group
        site.add_settings(**settings)
        server = Server(site)
        socket_file = os.path.join(server.socket_dir, f".s.PGSQL.{server.port}")
        if len(socket_file) > SOCKET_PATH_LIMIT:
            raise ToolError(f"the socket path {socket_file} is longer than {SOCKET_PATH_LIMIT} bytes: "
                            "choose a shorter DIR")
        prepare_server_dirs(server, options.created_parents, options.group)
        init_cluster(server, options)
        server.start()
        run_psql(server.superuser(), ROLES_SQL + OWN_SERVER_SQL, "making the roles")
        create_templates(server)
        create_database(server, DEFAULT_DATABASE, options.with_sample)
        write_socket_odbc_config(site, options.pooling, "${SITE}", server.port, DEFAULT_DATABASE)
        contents = f"postgresql server, database {DEFAULT_DATABASE}"
        if options.listen:
            contents += f", TLS on {settings['listen']}"
        return contents + ", " + pgbackrest.configure(site, options.backup_repo or pgbackrest.default_repo(site),
                                                      options.backup_retention or pgbackrest.DEFAULT_RETENTION)

    def _create_local_station(self, site, options):
        path = options.server
        if not os.path.isfile(os.path.join(path, common.SETTINGS_FILE)):
            raise ToolError(f"--server {path} is not a site")
        server_site = Site(path)
        if server_site.setting("db") != "postgresql" or server_site.setting("server") != "${SITE}":
            raise ToolError(f"--server {path} is not a postgresql site with a server of its own")
        server = Server(server_site)
        if not server.running():
            raise ToolError(f"the server of {server_site.path} is not running: {PROG} start {server_site.path}")
        database = options.database or server_site.setting("database")
        owns = "no"
        if options.database and not database_exists(server, database):
            # Recorded before it is made, so that a failed create drops it.
            owns = "yes"
            site.add_settings(server=server_site.path, database=database, owns_database=owns)
            create_database(server, database, options.with_sample)
        if owns == "no":
            site.add_settings(server=server_site.path, database=database, owns_database=owns)
        write_socket_odbc_config(site, options.pooling, server_site.path, server.port, database)
        return f"postgresql on the server of {server_site.path}, database {database}"

    # ------------------------------------------------------------ use

    def _admin_connection(self, site):
        """The tool's own login for a site on this machine, or the hotel
        administrator's connection; an enrolled station has only its
        certificate, so it works as the station, and an office folder as
        its office login."""
        if site.setting("office"):
            return office_logins.connection(site)
        if site.setting("admin"):
            return hotel_connection(site, site.setting("database"))
        if pg_cluster.is_cluster(site):
            return pg_cluster.admin_connection(site)
        server = server_of(site)
        if server is None:
            return station_connection(site)
        return server.connection(site.setting("database"), ADMIN_ROLE)

    def office_connection(self, site):
        if site.setting("station"):
            raise ToolError(f"{site.path} is a station's folder: a station runs no office procedure "
                            f"(use an office folder: {PROG} office add)")
        return self._admin_connection(site)

    def sql(self, site, statement):
        argv = psql_argv(self._admin_connection(site), "-v", "VERBOSITY=terse", "-At", "-F", "|", "-c", statement)
        return 0 if subprocess.run(argv, env=psql_env()).returncode == 0 else 1

    def rows(self, site, statement):
        output = common.run(psql_argv(self._admin_connection(site), "-At", "-F", "\x1f", "-c", statement),
                            env=psql_env(), what="querying the database").stdout
        return [line.split("\x1f") for line in output.splitlines()]

    def ledger(self, site):
        result = subprocess.run(psql_argv(self._admin_connection(site), "-At"), input=LEDGER_DISAGREEMENTS,
                                env=psql_env(), capture_output=True, text=True, encoding="utf-8")
        if result.returncode != 0:
            reason = result.stderr.strip() or f"psql exited {result.returncode}"
            if f'role "{ADMIN_ROLE}" does not exist' in reason:
                reason += f" (a site made by release 0.1.0, before the tool had a login of its own: {PROG} upgrade)"
            raise CouldNotCheck(reason)
        lines = result.stdout.splitlines()
        return lines[:-1], lines[-1]

    def warnings(self, site):
        """A server of the site's own that has more stations than it was
        sized for: enrolled, or connected now; a cluster whose nodes'
        certificates run out soon."""
        if pg_cluster.is_cluster(site):
            return pg_cluster.warnings(site) + pg_cluster_backup.warnings(site)
        if site.setting("server") != "${SITE}":
            return []
        planned = int(site.setting("stations") or sizing.stations_for(
            int(query(self._admin_connection(site), "SHOW max_connections", "reading max_connections"))))
        connected = int(query(self._admin_connection(site),
                              "SELECT count(*) FROM pg_stat_activity WHERE usename IN ('SA', 'sa')",
                              "counting the stations' sessions"))
        found = []
        if connected > planned * sizing.CONNECTIONS_PER_STATION:
            found.append(f"{connected} station sessions are open; the server is sized for {planned} stations")
        if site.setting("listen"):
            enrolled = sum(1 for c in pki.station_certificates(site) if not c["revoked"])
            if enrolled > planned:
                found.append(f"{enrolled} stations are enrolled; the server is sized for {planned}")
        if found:
            found.append(f"size it anew: docs/operations.md (max_connections = stations x "
                         f"{sizing.CONNECTIONS_PER_STATION} + {sizing.RESERVED})")
        return found + pgbackrest.warnings(site)

    def backup(self, site, path, full=False):
        if in_cluster(site):
            pgbackrest.refuse_file(path, "backup")
            return pg_cluster_backup.backup(site, full)
        return pgbackrest.backup(site, path, full)

    def restore(self, site, path, to=None, timeline=None):
        if in_cluster(site):
            pgbackrest.refuse_file(path, "restore")
            return pg_cluster_backup.restore(site, to, timeline)
        return pgbackrest.restore(site, path, to, timeline)

    def backups(self, site):
        if in_cluster(site):
            return pg_cluster_backup.backups(site)
        return pgbackrest.backups(site)

    def schema_version(self, site):
        return pg_upgrade.version_at(self._admin_connection(site))

    def upgrade(self, site):
        return pg_upgrade.upgrade(site)

    def outcome(self, site, request):
        if not re.fullmatch(r"[0-9a-f]{32}", request):
            raise ToolError(f"not a request identifier: {request}")
        answer = query(self._admin_connection(site), f"SELECT telmar_outcome.outcome_of('{request}')",
                       f"asking the outcome of request {request}").strip()
        if answer not in ("done", "void"):
            raise ToolError(f"the server gave no outcome for request {request}")
        return answer

    def _own_server(self, site, command):
        """The site's own server, or None with the words for a site without one."""
        server = server_of(site)
        if site.setting("admin"):
            return None, f"the server of {site.path} is the hotel's own: {command} it there"
        if in_cluster(site):
            return None, f"{site.path} belongs to a cluster: {PROG} cluster {command} NODE, on each node's machine"
        if server is None:
            return None, f"the server of {site.path} is at {site.setting('connect')}, on another machine"
        if server.site.path != site.path:
            owner = server.site.path
            return None, f"the server of {site.path} belongs to the site {owner}: {PROG} {command} {owner}"
        if not server.has_data():
            raise ToolError(f"{site.path} has no server data (pgdata): destroy it and create it again")
        return server, ""

    def own_server(self, site, command):
        """The site's own server, or a ToolError that says where it is."""
        server, other = self._own_server(site, command)
        if server is None:
            raise ToolError(other)
        return server

    def start(self, site):
        server, other = self._own_server(site, "start")
        if server is None:
            return other
        if server.postmaster_alive():
            if server.accepts_connections(READY_WAIT_SECONDS):
                return f"the server of {site.path} is already running"
            raise ToolError(f"the server of {site.path} does not accept connections, though its "
                            f"pgdata/postmaster.pid names a live process: stop that process or remove the "
                            f"file if no server runs; see {server.data}/server.log")
        server.start()
        return f"started the server of {site.path}"

    def stop(self, site):
        server, other = self._own_server(site, "stop")
        if server is None:
            return other
        if not server.postmaster_alive():
            return f"the server of {site.path} is not running"
        server.stop()
        return f"stopped the server of {site.path}"

    def destroy(self, site):
        """Whatever is there of a site's server or database, even of a create
        that was interrupted; a server already gone is no error."""
        if site.setting("admin"):
            drop_hotel_database(site)
            return
        if pg_cluster.is_cluster(site):
            pg_cluster.stop_local_nodes(site)
            return
        if pg_cluster.is_node(site):
            pg_cluster.stop_node(site.path)
            return
        server = server_of(site)
        if server is None:
            if site.setting("station"):
                print(f"the certificate of the station {site.setting('station')} stays valid until it is revoked "
                      f"on the server: {PROG} revoke SERVERSITE {site.setting('station')}")
            return
        if server.site.path == site.path:
            if server.postmaster_alive():
                server.stop()
            pgbackrest.tell_where_backups_stay(site)
            return
        database = site.setting("database")
        if site.setting("owns_database") != "yes" or not database:
            return
        if os.path.isdir(server.site.path) and server.running():
            run_psql(server.superuser(), f"DROP DATABASE IF EXISTS {database} WITH (FORCE);",
                     f"dropping the database {database} on the server of {server.site.path}")
        else:
            print(f"{PROG}: the server of {server.site.path} is not running; the database {database} stays there",
                  file=sys.stderr)
