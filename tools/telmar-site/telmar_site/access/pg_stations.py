"""PostgreSQL: stations on other machines: enrolling them (a folder with
their certificate and data sources over TLS), listing and revoking them."""
import os
import shutil
import socket

from . import pki
from .. import common
from ..common import PROG, Site
from ..errors import ToolError
from ..databases.pg_common import ANY_ADDRESS, STATION_CA, STATION_CERT, STATION_KEY, conninfo, listen_host, parse_address, query
from ..databases.pg_schema import write_driver
from ..databases.pg_server import Server, install_server_certificate, install_server_file, reload_configuration


def renew_server_certificate(server_site):
    server = listening_server(server_site)
    install_server_certificate(server)
    reload_configuration(server)
    expires = pki.issued(server_site)[-1]["expires"]
    return f"renewed the certificate of the server of {server_site.path}: it expires {expires}"


STATION_NAME_CHARS = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")


def listening_server(site):
    if site.setting("db") != "postgresql" or site.setting("server") != "${SITE}" or not site.setting("listen"):
        raise ToolError(f"{site.path} is not a postgresql server site that listens for stations "
                        f"(create it with --listen)")
    return Server(site)


def station_connection(site):
    """How an enrolled station connects: TLS, the server's certificate and
    name checked in full, its own certificate presented; of several hosts
    (a cluster's nodes), the one that takes writes."""
    host, _, port = site.setting("connect").rpartition(":")
    return conninfo(host=host, port=port, dbname=site.setting("database"), user="SA", sslmode="verify-full",
                    sslcert=site.file(STATION_CERT), sslkey=site.file(STATION_KEY),
                    sslrootcert=site.file(STATION_CA),
                    target_session_attrs="read-write" if "," in host else "")


def refuse_bad_station_name(name):
    if not name or len(name) > 63 or not set(name) <= STATION_NAME_CHARS:
        raise ToolError("enrol: --name must be 1 to 63 letters, digits, '-', '_' or '.'")


def enrol_station(server_site, station_dir, name, connect):
    server = listening_server(server_site)
    refuse_bad_station_name(name)
    host = listen_host(server.listen)
    default = f"{socket.gethostname() if host in ANY_ADDRESS else host}:{server.port}"
    connect = parse_address(connect or default, "--connect")
    return write_station_folder(server_site, station_dir, name, connect, server_site.setting("database"), "")


def write_station_folder(authority_site, station_dir, name, connect, database, libpq_options):
    """The folder of a station that reaches `connect` (HOST:PORT, or
    HOST,HOST...:PORT) over TLS with a certificate of `authority_site`'s
    authority; `libpq_options` go to libpq as they are."""
    created = not os.path.isdir(station_dir)
    with common.private_files():
        os.makedirs(station_dir, exist_ok=True)
    station = Site(station_dir)
    os.chmod(station.path, 0o700)
    try:
        common.write_text(station.file(common.SETTINGS_FILE), "[site]\ndb=postgresql\n")
        station.add_settings(connect=connect, database=database, station=name)
        common.write_iccom(station)
        serial = pki.issue_station(authority_site, name, station.file(STATION_KEY), station.file(STATION_CERT))
        shutil.copyfile(os.path.join(pki.ca_dir(authority_site), pki.CA_CERT), station.file(STATION_CA))
        write_driver(station, "on")
        host, _, port = connect.rpartition(":")
        # libpq's own options go through psqlODBC's pqopt; ${SITE} is the
        # station folder wherever it was copied to, quoted for a path with
        # spaces.
        common.write_odbc_ini(station, "PostgreSQL Unicode", [
            ("Servername", host), ("Port", port), ("Database", database), ("SSLMode", "verify-full"),
            ("pqopt", f"sslcert='${{SITE}}/{STATION_CERT}' sslkey='${{SITE}}/{STATION_KEY}' "
                      f"sslrootcert='${{SITE}}/{STATION_CA}'" + (f" {libpq_options}" if libpq_options else ""))])
    except BaseException:
        if created:
            shutil.rmtree(station.path, ignore_errors=True)
        raise
    return f"enrolled station {name} (certificate {serial}) in {station.path}: copy it to the station; it connects to {connect}"


def list_stations(server_site):
    if server_site.setting("cluster") != "yes":
        listening_server(server_site)
    return [certificate_line(c["name"], c) for c in pki.station_certificates(server_site)]


def certificate_line(name, certificate):
    """What stations and office list print of a certificate."""
    state = "revoked" if certificate["revoked"] else "valid"
    return f"{name}\t{certificate['serial']}\texpires {certificate['expires']}\t{state}"


def revoke_station(server_site, name, serial=""):
    """Revokes the station's certificates (or the one with that serial),
    has the server read the new list, and ends the sessions they opened."""
    server = listening_server(server_site)
    serials = revoke_certificates(server_site, name, serial)
    install_server_file(server, os.path.join(pki.ca_dir(server_site), pki.CRL), "crl.pem")
    reload_configuration(server)
    return end_sessions(server.superuser(), name, serials)


def revoke_certificates(site, name, serial, among=pki.station_certificates):
    """Revokes them and writes the new list in ca/; returns their serials."""
    serials = [c["serial"] for c in among(site)
               if c["name"] == name and not c["revoked"] and serial.upper() in ("", c["serial"])]
    if not serials:
        raise ToolError(f"no valid certificate of a station named {name}" + (f" with serial {serial}" if serial else "")
                        + f": see {PROG} stations {site.path}")
    for each in serials:
        pki.revoke(site, each)
    pki.write_crl(site)
    return serials


def end_sessions(connection, name, serials):
    decimal = ", ".join(str(int(each, 16)) for each in serials)
    ended = query(connection, f"SELECT count(pg_terminate_backend(pid)) FROM pg_stat_ssl"
                              f" WHERE client_serial IN ({decimal})", "ending the station's sessions")
    return f"revoked station {name} ({len(serials)} certificate(s)); ended {ended.strip()} open session(s)"
