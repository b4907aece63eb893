"""Cards: the card office's work on a card's account, and the chip card's
record on a PC/SC reader."""
from ..common import Site
from ..databases.kinds import backend_of
from ..errors import EXIT_OK
from ..office import calls, cards, statement


def cmd_chip(args):
    site = Site.existing(args.dir)
    if args.card_command == "issue":
        print(cards.issue(site, backend_of(site), args))
    elif args.card_command == "read":
        print(cards.read(site, args))
    else:
        print(cards.erase(site, args))
    return EXIT_OK


def office_arguments(args):
    """The procedure's arguments after its request identifier, in order."""
    action = args.card_command
    number = statement.card_number(args.number)
    if action == "open":
        return "open", (number, args.holder or "", args.company or "",
                        calls.money_argument(args.quota, "--quota", zero=True), args.pin)
    if action == "bridge":
        return "bridge", (number, args.type, args.account, args.pin)
    if action == "load":
        return "load", (number, calls.money_argument(args.amount, "AMOUNT"), args.tender, args.receipt or "")
    if action == "adjust":
        return "adjust", (number, calls.money_argument(args.amount, "AMOUNT", signed=True), args.reason)
    if action == "block":
        return ("lost" if args.lost else "freeze"), (number, args.reason or "")
    if action == "unblock":
        return "unfreeze", (number, args.reason or "")
    if action == "close":
        return "close", (number, args.tender or "", args.receipt or "")
    if action == "replace":
        return "replace", (number, statement.card_number(args.new_number), args.reason or "")
    return "pin", (number, args.pin)


def cmd_office(args):
    site = Site.existing(args.dir)
    operation, arguments = office_arguments(args)
    print(calls.run(site, backend_of(site), operation, *arguments, request=args.request or ""))
    return EXIT_OK


def cmd_read(args):
    site = Site.existing(args.dir)
    if args.card_command == "show":
        lines = statement.show(site, backend_of(site), args.number)
    else:
        lines = statement.statement(site, backend_of(site), args.number, args.csv)
    print("\n".join(lines))
    return EXIT_OK


TENDERS = ("cash", "card", "transfer")

OFFICE_ACTIONS = (
    ("open", "open a member card", "a new member card NUMBER: its bridge row and account, balance 0.00"),
    ("bridge", "open a card on a guest, group or travel-agent account",
     "a card NUMBER that pays on the hotel account --account of --type (1 guest, 2 group, 3 travel agent)"),
    ("load", "put money on a member card", "add AMOUNT to the card's balance, taken by --tender"),
    ("adjust", "correct a member card's balance", "add AMOUNT (negative: take off) with --reason; an office "
                                                  "login needs the right to adjust (office add --adjust)"),
    ("block", "report a card lost or freeze it", "the card pays nowhere until unblocked"),
    ("unblock", "let a lost or frozen card pay again", "back to usable"),
    ("close", "close a card, paying its balance out", "a member card's balance is paid out by --tender; a card "
                                                      "that owes money is refused"),
    ("replace", "move a card's balance and quota to a new card",
     "NEW_NUMBER takes over the balance, quota, holder and PIN; the old card is reported lost"),
    ("pin", "set a card's PIN", "the PIN the holder keys in at the till: 4 digits"),
)


def add_office_action(actions, name, summary, description):
    sub = actions.add_parser(name, help=summary, description=f"{summary[0].upper()}{summary[1:]}: {description}.")
    sub.add_argument("dir", metavar="SITE", help="the site, or an office folder (office add)")
    sub.add_argument("number", metavar="NUMBER", help="the card number")
    if name in ("load", "adjust"):
        sub.add_argument("amount", metavar="AMOUNT", help="e.g. 100.00")
    if name in ("load", "close"):
        sub.add_argument("--tender", choices=TENDERS, required=name == "load",
                         help="how the money was taken or paid out")
        sub.add_argument("--receipt", metavar="TEXT", help="the receipt's or transfer's number")
    if name in ("open", "bridge", "pin"):
        sub.add_argument("--pin", required=True, metavar="PIN", help="4 digits")
    if name == "open":
        sub.add_argument("--holder", metavar="NAME")
        sub.add_argument("--company", metavar="NAME")
        sub.add_argument("--quota", default="0.00", metavar="AMOUNT",
                         help="how far below zero the balance may go (default 0.00)")
    if name == "bridge":
        sub.add_argument("--type", type=int, required=True, choices=(1, 2, 3))
        sub.add_argument("--account", type=int, required=True, metavar="ACCT")
    if name == "block":
        sub.add_argument("--lost", action="store_true", help="reported lost (default: frozen)")
    if name in ("adjust", "block", "unblock", "replace"):
        sub.add_argument("--reason", required=name == "adjust", metavar="TEXT")
    if name == "replace":
        sub.add_argument("new_number", metavar="NEW_NUMBER")
    sub.add_argument("--request", metavar="ID",
                     help="repeat the call of that request identifier, as a failed call names it")
    sub.set_defaults(run=cmd_office)


def add(command):
    card = command("card", "the card office's work on cards, and chip cards on a PC/SC reader", """\
The card office: every way money moves on a card outside a payment, each
through the database's office procedures, exactly once, guarded and
recorded with who, when, why and the tender (docs/office.md). SITE is the
site (sqlite, or a server site run by its administrator) or an office
folder made by 'office add'. A refusal says why and changes nothing.
  open, bridge, load, adjust, block, unblock, close, replace, pin
  show: the card's account; statement [--csv]: every movement and the
  running balance.
Chip cards for the PC/SC reader driver (Drive1=YKTPCSC.dll): the card must
carry the hotel one-card application (docs/reader-driver.md). The reader is
--reader, else Reader in the site's ICCOM.ini, else the only one connected.
  issue: write this hotel's record for card NUMBER onto a blank card; the
  number must have a row in YKT_BRIDGE, the agent code is LOCAL_AGENT's
  unless --agent.
  read: show what the card holds.
  erase: blank the card's record.""")
    card_commands = card.add_subparsers(dest="card_command", metavar="ACTION", required=True)
    for action in OFFICE_ACTIONS:
        add_office_action(card_commands, *action)
    for action, summary in (("show", "show a card's account"),
                            ("statement", "every movement of a member card with the running balance")):
        sub = card_commands.add_parser(action, help=summary, description=summary)
        sub.add_argument("dir", metavar="SITE")
        sub.add_argument("number", metavar="NUMBER")
        if action == "statement":
            sub.add_argument("--csv", action="store_true", help="comma-separated, with a header, for a spreadsheet")
        sub.set_defaults(run=cmd_read)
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
        sub.set_defaults(run=cmd_chip)
