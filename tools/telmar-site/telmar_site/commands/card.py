"""Cards: the chip card's record on a PC/SC reader."""
from ..common import Site
from ..databases.kinds import backend_of
from ..errors import EXIT_OK
from ..office import cards


def cmd_card(args):
    site = Site.existing(args.dir)
    if args.card_command == "issue":
        print(cards.issue(site, backend_of(site), args))
    elif args.card_command == "read":
        print(cards.read(site, args))
    else:
        print(cards.erase(site, args))
    return EXIT_OK


def add(command):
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
