"""The site's server as the machine runs it: unit and serve."""
from ..common import Site
from ..databases import boot
from ..errors import EXIT_FAILED, EXIT_OK


def cmd_unit(args):
    print(boot.unit_name(Site.existing(args.dir)))
    return EXIT_OK


def cmd_serve(args):
    boot.serve(Site.existing(args.dir), args.process)  # returns only when it cannot become the server
    return EXIT_FAILED


def add(command):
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
