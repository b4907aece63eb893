"""Stations of a server site: listen, enrol, revoke, stations, renew-server."""
from ..access.pg_stations import enrol_station, list_stations, renew_server_certificate, revoke_station
from ..cluster import pg_cluster
from ..databases.kinds import backend_of
from ..databases.pg_server import start_listening
from ..common import Site
from ..errors import EXIT_OK, EXIT_USAGE, ToolError
from .options import refuse_used_folder


def cmd_listen(args):
    site = Site.existing(args.server_dir)
    server = backend_of(site).own_server(site, "listen")
    if site.setting("listen"):
        raise ToolError(f"the server of {site.path} listens on {site.setting('listen')} already; stations on other "
                        f"machines enrol with: telmar-site enrol {site.path} STATION_DIR --name NAME")
    listen = start_listening(server, args.address, tuple(args.server_name or ()))
    print(f"the server of {site.path} now takes stations on other machines on {listen}, over TLS with their "
          f"certificates; its data is as it was. Enrol them: telmar-site enrol {site.path} STATION_DIR --name NAME")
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


def cmd_renew_server(args):
    site = Site.existing(args.server_dir)
    renew = pg_cluster.renew_certificates if pg_cluster.is_cluster(site) else renew_server_certificate
    print(renew(site))
    return EXIT_OK


def cmd_stations(args):
    for line in list_stations(Site.existing(args.server_dir)):
        print(line)
    return EXIT_OK


def add(command):
    listen = command("listen", "let a server take stations on other machines", """\
Make a server site that was created without --listen take stations on other
machines as well: the site's certificate authority, the server's certificate
for ADDRESS (and each --server-name), the access rules (TLS with station
certificates only) and the address to listen on; then the server restarts,
its data untouched. The port stays the one its socket is named by (5432
unless the site was created with --listen). Exit 2 for a malformed address.""")
    listen.add_argument("server_dir", metavar="SERVERSITE")
    listen.add_argument("address", metavar="ADDRESS:PORT")
    listen.add_argument("--server-name", metavar="NAME", action="append",
                        help="a further host name for the server's certificate")
    listen.set_defaults(run=cmd_listen)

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
    renew = command("renew-server", "a new certificate for the server", """\
Issue the server a new key and certificate for the same names (before the
old one expires), and have the running server use it. Stations keep
working: they trust the site's authority, not one certificate.
A cluster's site: new certificates for every node and for the tool; the
nodes on this machine are restarted one at a time to take them up, the
primary last after a switchover; those elsewhere are named, to copy.""")
    renew.add_argument("server_dir", metavar="SERVERSITE")
    renew.set_defaults(run=cmd_renew_server)
