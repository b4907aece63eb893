"""PostgreSQL: the roles, the template databases and the site databases with
their schema, on a server of the site's own or on one the hotel runs; the
ODBC data sources that reach them over a Unix socket.

Given an administrator's connection to a server the hotel runs (a superuser,
key=value form), the roles are made where missing and the database is made
there with its schema; the server itself, its access rules and its TLS stay
the hotel's. The connection is kept in site.ini (private: put any password
in the administrator's ~/.pgpass, not in the connection)."""
import os
import re

from . import schema_versions, sizing
from .. import common
from ..errors import ToolError
from .pg_common import (ADJUST_ROLE, ADMIN_ROLE, DEFAULT_DATABASE, DEFAULT_PORT, OFFICE_ROLE, OWNER_ROLE, SAMPLE_TEMPLATE, STATION_ROLE,
                        TEMPLATE, query, run_psql)


# Made when missing, so that a server the hotel runs may already have them:
# (name, quoted as SQL, whether it logs in).
ROLES = ((OWNER_ROLE, OWNER_ROLE, False), (STATION_ROLE, STATION_ROLE, False), ("SA", '"SA"', True),
         ("sa", "sa", True), (ADMIN_ROLE, ADMIN_ROLE, True), (OFFICE_ROLE, OFFICE_ROLE, False),
         (ADJUST_ROLE, ADJUST_ROLE, False))
ROLES_SQL = "DO $$\nBEGIN\n" + "".join(
    f"    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{name}') THEN\n"
    f"        CREATE ROLE {quoted} {'LOGIN' if login else 'NOLOGIN'};\n"
    "    END IF;\n" for name, quoted, login in ROLES) + f"""END
$$;
GRANT {STATION_ROLE} TO "SA", sa;
-- A till switched off leaves no session behind for long (see sizing.py).
ALTER ROLE "SA" SET idle_session_timeout = '{sizing.IDLE_SESSION_TIMEOUT}';
ALTER ROLE sa SET idle_session_timeout = '{sizing.IDLE_SESSION_TIMEOUT}';
-- The tool's own login: the owner's rights on the data, and the right to
-- see and end the stations' sessions (revoke); no station holds it.
GRANT {OWNER_ROLE}, pg_read_all_stats, pg_signal_backend TO {ADMIN_ROLE};
-- The posting procedures (the owner's) record the calling station's
-- certificate name, which the server shows only to the session's own role
-- and to readers of every session's statistics.
GRANT pg_read_all_stats TO {OWNER_ROLE};
"""

# Stations have no business in the server's own databases (on a server of
# the site's own: a hotel's server is the hotel's to lock down).
OWN_SERVER_SQL = """
REVOKE ALL ON DATABASE postgres FROM PUBLIC;
REVOKE ALL ON DATABASE template1 FROM PUBLIC;
"""


def database_grants(database):
    """Database rights are not copied from a template: each gets its own."""
    return (f"REVOKE ALL ON DATABASE {database} FROM PUBLIC;\n"
            f"GRANT CONNECT ON DATABASE {database} TO {STATION_ROLE}, {ADMIN_ROLE}, {OFFICE_ROLE};\n")


#
# Given an administrator's connection (a superuser, key=value form), the
# roles are made where missing and the database is made there with its
# schema; the server itself, its access rules and its TLS stay the hotel's.
# The connection is kept in site.ini (private: put any password in the
# administrator's ~/.pgpass, not in the connection).

def hotel_connection(site, database):
    # A later keyword wins in a libpq connection string.
    return f"{site.setting('admin')} dbname={database}"


def connection_settings(admin):
    """host and port of a key=value connection string, with libpq's defaults."""
    settings = dict(re.findall(r"(\w+)\s*=\s*('(?:[^'\\]|\\.)*'|\S+)", admin))
    if "password" in settings:
        raise ToolError("--admin: keep the password out of the connection (use ~/.pgpass)")
    return (settings.get("host", "/var/run/postgresql").strip("'"), settings.get("port", str(DEFAULT_PORT)).strip("'"))


def create_on_hotel_server(site, options):
    host, port = connection_settings(options.admin)
    database = options.database or DEFAULT_DATABASE
    os.chmod(site.file(common.SETTINGS_FILE), 0o600)
    site.add_settings(admin=options.admin, database=database)
    run_psql(hotel_connection(site, "postgres"), ROLES_SQL, "making the roles")
    if database_exists_at(hotel_connection(site, "postgres"), database):
        raise ToolError(f"the database {database} exists already on that server: choose another with --database")
    # Recorded before it is made, so that a failed create drops it.
    site.add_settings(owns_database="yes")
    run_psql(hotel_connection(site, "postgres"),
             f"CREATE DATABASE {database} OWNER {OWNER_ROLE};\n" + database_grants(database),
             f"making the database {database}")
    scripts = SCHEMA_SCRIPTS + ((SAMPLE_SCRIPT,) if options.with_sample else ())
    run_psql(hotel_connection(site, database), owner_script(*scripts) + schema_versions.STAMP_SQL,
             "loading the schema, procedures and privileges")
    write_driver(site, options.pooling)
    common.write_odbc_ini(site, "PostgreSQL Unicode", [("Servername", host), ("Port", port), ("Database", database)])
    return f"postgresql on the server at {host}:{port}, database {database}"


def drop_hotel_database(site):
    database = site.setting("database")
    if site.setting("owns_database") == "yes" and database:
        run_psql(hotel_connection(site, "postgres"), f"DROP DATABASE IF EXISTS {database} WITH (FORCE);",
                 f"dropping the database {database}")


def owner_script(*scripts):
    """Scripts run as the owner role, so that it owns what they make."""
    return f"SET ROLE {OWNER_ROLE};\n" + "".join(common.read_sql(*script) for script in scripts)


SCHEMA_SCRIPTS = (("postgresql", "schema.sql"), ("postgresql", "outcome.sql"), ("postgresql", "procedures.sql"),
                  ("postgresql", "office.sql"), ("postgresql", "privileges.sql"))
SAMPLE_SCRIPT = ("sample.sql",)


def template_steps():
    """The steps that make the two template databases, one with the schema
    and procedures, one with the sample data as well (a new database is
    then a quick copy): (database to run in, script, what it does)."""
    return [("postgres", f"CREATE DATABASE {TEMPLATE} OWNER {OWNER_ROLE};", "making the template"),
            (TEMPLATE, owner_script(*SCHEMA_SCRIPTS) + schema_versions.STAMP_SQL,
             "loading the schema, procedures and privileges"),
            ("postgres", f"CREATE DATABASE {SAMPLE_TEMPLATE} TEMPLATE {TEMPLATE} OWNER {OWNER_ROLE};",
             "making the sample template"),
            (SAMPLE_TEMPLATE, owner_script(SAMPLE_SCRIPT), "loading the sample data"),
            # Nobody connects to a template, so copying one never waits.
            ("postgres", "".join(f"ALTER DATABASE {name} IS_TEMPLATE true ALLOW_CONNECTIONS false;\n"
                                 + database_grants(name) for name in (TEMPLATE, SAMPLE_TEMPLATE)),
             "closing the templates")]


def create_templates(server):
    for database, script, what in template_steps():
        run_psql(server.superuser(database), script, what)


def database_copy_sql(database, with_sample):
    template = SAMPLE_TEMPLATE if with_sample else TEMPLATE
    return f"CREATE DATABASE {database} TEMPLATE {template} OWNER {OWNER_ROLE};\n" + database_grants(database)


def create_database(server, database, with_sample):
    run_psql(server.superuser(), database_copy_sql(database, with_sample), f"making the database {database}")


def database_exists(server, database):
    return database_exists_at(server.superuser(), database)


def database_exists_at(connection, database):
    return query(connection, f"SELECT 1 FROM pg_database WHERE datname = '{database}'",
                 "looking up a database").strip() == "1"


def write_socket_odbc_config(site, pooling, server_path, port, database):
    """A Servername that starts with / is the folder of the server's Unix
    socket; Port names the socket file in it. The user comes from the
    connection string."""
    write_driver(site, pooling)
    common.write_odbc_ini(site, "PostgreSQL Unicode", [("Servername", f"{server_path}/run"), ("Port", str(port)),
                                                       ("Database", database)])


def write_driver(site, pooling):
    common.write_odbcinst(site, pooling, "PostgreSQL Unicode", "PostgreSQL ODBC driver (Unicode)",
                          common.odbc_driver_path("PostgreSQL Unicode", "odbc-postgresql"))
