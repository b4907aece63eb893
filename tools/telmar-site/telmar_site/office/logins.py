"""Office logins on a PostgreSQL server: one per person, each a login of
its own (office_NAME, a member of telmar_office) with a certificate named
office:NAME, kept in a folder the person's machine uses to reach the
server over TLS. Office logins run the office procedures and read; they
are no station and no administrator."""
import os
import re
import shutil
import socket

from .. import common
from ..access import pki
from ..access.pg_stations import certificate_line, end_sessions, listening_server, revoke_certificates
from ..common import PROG, Site
from ..databases.pg_common import (ADJUST_ROLE, ANY_ADDRESS, OFFICE_ROLE, STATION_CA, STATION_CERT, STATION_KEY,
                                   conninfo, listen_host, parse_address, query, run_psql)
from ..databases.pg_server import install_server_file, reload_configuration
from ..errors import EXIT_USAGE, ToolError

OFFICE_NAME = re.compile(r"^[a-z][a-z0-9_]{0,30}$")
CERTIFICATE_PREFIX = "office:"


def role_of(name):
    return f"office_{name}"


def refuse_bad_name(name):
    if not OFFICE_NAME.match(name or ""):
        raise ToolError("office: --name must be a lower-case letter, then up to 30 lower-case letters, digits or _",
                        EXIT_USAGE)


def add(server_site, folder, name, may_adjust, connect):
    server = listening_server(server_site)
    refuse_bad_name(name)
    if os.path.exists(folder):
        raise ToolError(f"{folder} exists; an office folder is made new")
    host = listen_host(server.listen)
    connect = parse_address(connect or f"{socket.gethostname() if host in ANY_ADDRESS else host}:{server.port}",
                            "--connect")
    role = role_of(name)
    rights = f"GRANT {ADJUST_ROLE} TO {role};" if may_adjust else f"REVOKE {ADJUST_ROLE} FROM {role};"
    run_psql(server.superuser(), f"""DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '{role}') THEN CREATE ROLE {role} LOGIN; END IF;
END $$;
ALTER ROLE {role} LOGIN;
GRANT {OFFICE_ROLE} TO {role};
{rights}
""", f"making the office login {role}")
    write_folder(server_site, folder, name, connect)
    return (f"office login {role} in {folder}" + (", may adjust balances" if may_adjust else "")
            + f": copy it to the office's machine; it connects to {connect}")


def write_folder(server_site, folder, name, connect):
    with common.private_files():
        os.makedirs(folder)
    office = Site(folder)
    try:
        common.write_text(office.file(common.SETTINGS_FILE), "[site]\ndb=postgresql\n")
        office.add_settings(connect=connect, database=server_site.setting("database"), office=name)
        pki.issue_station(server_site, CERTIFICATE_PREFIX + name, office.file(STATION_KEY), office.file(STATION_CERT))
        shutil.copyfile(os.path.join(pki.ca_dir(server_site), pki.CA_CERT), office.file(STATION_CA))
    except BaseException:
        shutil.rmtree(office.path, ignore_errors=True)
        raise


def connection(office):
    host, _, port = office.setting("connect").rpartition(":")
    return conninfo(host=host, port=port, dbname=office.setting("database"), user=role_of(office.setting("office")),
                    sslmode="verify-full", sslcert=office.file(STATION_CERT), sslkey=office.file(STATION_KEY),
                    sslrootcert=office.file(STATION_CA))


def listing(server_site):
    listening_server(server_site)
    return [certificate_line(c["name"][len(CERTIFICATE_PREFIX):], c)
            for c in pki.issued(server_site) if c["name"].startswith(CERTIFICATE_PREFIX)]


def revoke(server_site, name):
    """The login can no longer log in, its certificates are revoked and its
    open sessions end."""
    server = listening_server(server_site)
    refuse_bad_name(name)
    serials = revoke_certificates(server_site, CERTIFICATE_PREFIX + name, "", among=pki.issued)
    install_server_file(server, os.path.join(pki.ca_dir(server_site), pki.CRL), "crl.pem")
    reload_configuration(server)
    query(server.superuser(), f"ALTER ROLE {role_of(name)} NOLOGIN", "closing the office login")
    end_sessions(server.superuser(), CERTIFICATE_PREFIX + name, serials)
    return f"revoked the office login {role_of(name)}: it can no longer log in ({PROG} office list shows it)"
