"""Office logins of a server site: add, list, revoke."""
from ..common import Site
from ..errors import EXIT_OK
from ..office import logins


def cmd_office(args):
    site = Site.existing(args.server_dir)
    if args.office_command == "add":
        print(logins.add(site, args.folder, args.name, args.adjust, args.connect))
    elif args.office_command == "list":
        print("\n".join(logins.listing(site)))
    else:
        print(logins.revoke(site, args.name))
    return EXIT_OK


def add(command):
    office = command("office", "logins of the card office's staff", """\
Office logins of a PostgreSQL server site that listens (create --listen):
one per person, each with a certificate of the site's authority. An office
login runs the card office's procedures (telmar-site card ...) and reads
the reports; it is no station and no administrator.
  add SERVERSITE FOLDER --name NAME [--adjust] [--connect HOST:PORT]: the
  login office_NAME and FOLDER, to copy onto the office's machine and name
  as SITE in 'card' and 'report'; --adjust: it may also adjust balances.
  list SERVERSITE: name, serial, expiry, valid or revoked.
  revoke SERVERSITE NAME: it can no longer log in; its sessions end.""")
    actions = office.add_subparsers(dest="office_command", metavar="ACTION", required=True)
    add_login = actions.add_parser("add", help="make an office login and its folder")
    add_login.add_argument("server_dir", metavar="SERVERSITE")
    add_login.add_argument("folder", metavar="FOLDER")
    add_login.add_argument("--name", required=True, metavar="NAME", help="lower-case letters, digits and _")
    add_login.add_argument("--adjust", action="store_true", help="may also adjust balances")
    add_login.add_argument("--connect", metavar="HOST:PORT", help="default: the server's --listen address")
    listing = actions.add_parser("list", help="the office logins")
    listing.add_argument("server_dir", metavar="SERVERSITE")
    revoke = actions.add_parser("revoke", help="end an office login")
    revoke.add_argument("server_dir", metavar="SERVERSITE")
    revoke.add_argument("name", metavar="NAME")
    office.set_defaults(run=cmd_office)
