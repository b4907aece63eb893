"""Upgrading a PostgreSQL site's databases in place while stations stay
connected. Each database changes in one transaction: the steps, the owner's
code objects (procedures, the outcome record, rights) made anew, the version
row last. A station's call that runs meanwhile waits for the commit (the
outcome record's trigger locks the postings table), and a station of this
release is refused until the version row is there: none gets a wrong answer."""
from . import pg_common, pg_schema, pg_server, schema_versions
from .. import common
from ..backups import pgbackrest
from ..cluster import pg_cluster, pg_cluster_backup
from ..common import PROG
from ..errors import ToolError

# What the database holds, for releases that recorded no version: the
# outcome record came with 0.2.0; 0.1.0 had neither.
VERSION_PROBE = """SELECT CASE WHEN to_regclass('public.telmarschema') IS NOT NULL THEN 'recorded'
            WHEN to_regnamespace('telmar_outcome') IS NOT NULL THEN '2'
            WHEN to_regclass('public.yktpaydetail') IS NOT NULL THEN '1'
            ELSE '0' END"""

# The owner's routines go before procedures.sql makes this release's: one
# that a later release no longer has must not stay callable.
DROP_ROUTINES = """DO $$
DECLARE
    routine regprocedure;
BEGIN
    FOR routine IN SELECT p.oid::regprocedure FROM pg_proc p WHERE p.pronamespace = 'public'::regnamespace LOOP
        EXECUTE format('DROP ROUTINE %s', routine);
    END LOOP;
END
$$;
"""

CODE_SCRIPTS = (("postgresql", "outcome.sql"), ("postgresql", "procedures.sql"), ("postgresql", "office.sql"),
                ("postgresql", "privileges.sql"))


def version_at(connection):
    """(version, release that wrote it, '' when unrecorded) of the database
    that `connection` reaches; version 0 when it is not a site's."""
    probe = pg_common.query(connection, VERSION_PROBE, "reading the schema version").strip()
    if probe != "recorded":
        return int(probe), ""
    row = pg_common.query(connection, "SELECT Version, Release FROM TelmarSchema WHERE Id = 1",
                   "reading the schema version").strip()
    if not row:
        raise ToolError("the database records no schema version: its TelmarSchema table is empty")
    version, _, written_by = row.partition("|")
    return int(version), written_by


def upgrade_script(database, found):
    """One transaction that brings `database` from version `found` to this
    release's."""
    script = "BEGIN;\n"
    if found < 2:
        # Release 0.1.0 had the stations' group own every object.
        script += f"REASSIGN OWNED BY {pg_common.STATION_ROLE} TO {pg_common.OWNER_ROLE};\n"
    script += pg_schema.database_grants(database)
    script += f"SET ROLE {pg_common.OWNER_ROLE};\n" + schema_versions.steps("postgresql", found, f"the database {database}")
    script += DROP_ROUTINES + "".join(common.read_sql(*name) for name in CODE_SCRIPTS)
    return script + schema_versions.STAMP_SQL + "COMMIT;\n"


def upgrade(site):
    if site.setting("admin"):
        return upgrade_on_hotel_server(site)
    if pg_cluster.is_cluster(site) or pg_cluster.is_node(site):
        return upgrade_cluster(site)
    server = pg_server.server_of(site)
    if server is None:
        raise ToolError(f"{site.path} is a station of a server on another machine: upgrade the server's site "
                        "there; this folder keeps working as it is")
    if server.site.path != site.path:
        raise ToolError(f"{site.path} uses the server of {server.site.path}: {PROG} upgrade {server.site.path}")
    if not server.running():
        raise ToolError(f"the server of {site.path} is not running: {PROG} start {site.path}")
    return upgrade_own_server(server)


def site_databases(server):
    names = pg_common.query(server.superuser(), "SELECT datname FROM pg_database WHERE datallowconn AND datname NOT IN "
                     "('postgres', 'template0', 'template1') ORDER BY datname", "listing the databases").split()
    found = {name: version_at(server.superuser(name))[0] for name in names}
    return {name: version for name, version in found.items() if version}


def upgrade_own_server(server):
    done = upgrade_server_databases(server)
    if not pgbackrest.set_up_here(server.site):
        # As for a site made today, or at the site's new place when it was
        # moved; archiving takes one restart of the server, which stations
        # ride out as they do any restart.
        done.append("set up " + pgbackrest.configure(server.site, pgbackrest.repo_to_keep(server.site),
                                                     pgbackrest.DEFAULT_RETENTION))
    return "\n".join(done) or schema_versions.up_to_date(f"every database of the server of {server.site.path}")


def upgrade_server_databases(server):
    """Every site database of the server that is behind, each in one
    transaction, and the templates; the words for what was done."""
    behind = {name: version for name, version in site_databases(server).items()
              if version != schema_versions.CURRENT}
    if not behind:
        return []
    for name, version in behind.items():
        schema_versions.steps("postgresql", version, f"the database {name}")  # refuses a newer one first
    if min(behind.values()) < 2:
        bring_access_rules(server)
    pg_common.run_psql(server.superuser(), pg_schema.ROLES_SQL + pg_schema.OWN_SERVER_SQL, "bringing the roles up to date")
    done = []
    for name, version in behind.items():
        pg_common.run_psql(server.superuser(name), upgrade_script(name, version), f"upgrading the database {name}")
        done.append(schema_versions.summary(f"the database {name}", version))
    remake_templates(server)
    return done


def bring_access_rules(server):
    """Release 0.1.0 let every local user in as anyone (trust); now the OS
    user is checked (peer) and mapped, as for a site made today."""
    pg_server.write_server_file(server, "pg_hba.conf", pg_server.access_rules(server.listen))
    pg_server.write_server_file(server, "pg_ident.conf", pg_server.ident_map(server.site.setting("group")))
    pg_server.reload_configuration(server)


def remake_templates(server):
    """The templates hold no site's data: new databases are copied from this
    release's."""
    pg_common.run_psql(server.superuser(), "".join(
        f"ALTER DATABASE {name} IS_TEMPLATE false;\nDROP DATABASE {name};\n"
        for name in (pg_common.SAMPLE_TEMPLATE, pg_common.TEMPLATE) if pg_schema.database_exists(server, name)), "dropping the templates")
    pg_schema.create_templates(server)


def upgrade_cluster(site):
    """A cluster's databases change on its primary as those of a server of
    the site's own do, the roles too, which takes the superuser: through the
    primary node's socket, on its machine (from the cluster's site or the
    node's folder). The standbys follow by replication. The failure
    detection kept in etcd is brought to this release's too."""
    where = f"the database of the cluster {site.path}"
    done = pg_cluster.bring_failure_detection(site)
    if not pg_cluster.is_node(site):
        found, _ = version_at(pg_cluster.admin_connection(site))
        schema_versions.steps("postgresql", found, where)  # refuses a newer one
        if found == schema_versions.CURRENT:
            return "\n".join(done + [schema_versions.up_to_date(where)])
    server = pg_server.Server(pg_cluster_backup.primary_here(site, "upgrade"))
    return "\n".join(done + upgrade_server_databases(server)) or schema_versions.up_to_date(where)


def upgrade_on_hotel_server(site):
    database = site.setting("database")
    connection = pg_schema.hotel_connection(site, database)
    found, _ = version_at(connection)
    if found == schema_versions.CURRENT:
        return schema_versions.up_to_date(f"the database {database}")
    script = upgrade_script(database, found)
    pg_common.run_psql(pg_schema.hotel_connection(site, "postgres"), pg_schema.ROLES_SQL, "bringing the roles up to date")
    pg_common.run_psql(connection, script, f"upgrading the database {database}")
    return schema_versions.summary(f"the database {database}", found)
