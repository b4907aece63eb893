"""What the office reads of a card: its account (show) and every movement
with the running balance (statement)."""
import csv
import decimal
import io

from ..errors import EXIT_USAGE, ToolError

STATUS_WORDS = {0: "blocked", 1: "usable", 2: "reported lost", 3: "frozen", 4: "closed"}
ACCOUNT_TYPES = {1: "guest", 2: "group", 3: "travel agent", 4: "member card"}
CENT = decimal.Decimal("0.01")


def card_number(text):
    """Digits only, so that it can stand in a statement as it is."""
    if not (text.isascii() and text.isdigit() and 1 <= len(text) <= 20):
        raise ToolError(f"a card number is 1 to 20 digits: {text!r}", EXIT_USAGE)
    return text


def money(text):
    return decimal.Decimal(text or "0").quantize(CENT)


def status_word(status):
    return STATUS_WORDS.get(int(status), f"status {status}")


def show(site, backend, card):
    card = card_number(card)
    bridge = backend.rows(site, f"SELECT Status, AcctType, Acct FROM YKT_BRIDGE WHERE CardNo = {int(card)}")
    if not bridge:
        raise ToolError(f"no card {card}")
    status, kind, account = bridge[0]
    lines = [f"card {card}: {ACCOUNT_TYPES.get(int(kind), 'type ' + kind)}, account {account}, {status_word(status)}"]
    member = backend.rows(site, "SELECT Name, Company, Surplus, Quota, Status FROM SavingsCard"
                                f" WHERE CardID = '{card}'")
    if member:
        name, company, surplus, quota, _ = member[0]
        lines += [f"holder: {name or '-'} ({company or '-'})",
                  f"balance {money(surplus)}, quota {money(quota)}, may spend {money(surplus) + money(quota)}"]
        linked = backend.rows(site, f"SELECT Kind, LinkedCard FROM CardMovement WHERE CardID = '{card}'"
                                    " AND LinkedCard <> '' ORDER BY MoveNo")
        lines += [f"{'replaced by' if kind == 'replace' else 'replaces'} card {other}" for kind, other in linked]
    return lines


# Every change of a member card's balance, in the order it happened: the
# opening, the office's movements, postings, and cancellations (at their
# own time, as a movement of their own).
STATEMENT_SQL = """
SELECT '0', '', 'opening', Opening, '', '', '' FROM SavingsCardOpening WHERE CardID = '{card}'
UNION ALL
SELECT '1', CAST(MoveTime AS TEXT), Kind, Amount, Tender || CASE WHEN Receipt <> '' THEN ' ' || Receipt ELSE '' END,
       CASE WHEN LinkedCard <> '' THEN Reason || ' (card ' || LinkedCard || ')' ELSE Reason END, OfficeLogin
  FROM CardMovement WHERE CardID = '{card}'
UNION ALL
SELECT '1', CAST(PostTime AS TEXT), 'payment', -Amount, TRANS_ID, coalesce(StationName, ''), Operator
  FROM yktpaydetail WHERE CardNo = '{card}' AND AcctType = 4
UNION ALL
SELECT '2', CAST(CancelTime AS TEXT), 'cancel', Amount, TRANS_ID, coalesce(CancelStationName, ''), coalesce(CancelOperator, '')
  FROM yktpaydetail WHERE CardNo = '{card}' AND AcctType = 4 AND cancel <> 0
ORDER BY 2, 1
"""
HEADER = ("time", "what", "amount", "balance", "detail", "note", "who")


def statement_rows(site, backend, card):
    card = card_number(card)
    if not backend.rows(site, f"SELECT 1 FROM SavingsCard WHERE CardID = '{card}'"):
        raise ToolError(f"no member card {card}")
    balance = decimal.Decimal("0.00")
    rows = []
    for _, when, what, amount, detail, note, who in backend.rows(site, STATEMENT_SQL.format(card=card)):
        balance += money(amount)
        rows.append((when, what, f"{money(amount):+}" if what != "opening" else str(money(amount)),
                     str(balance), detail, note, who))
    return rows


def statement(site, backend, card, as_csv):
    rows = statement_rows(site, backend, card)
    if as_csv:
        out = io.StringIO()
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(HEADER)
        writer.writerows(rows)
        return out.getvalue().rstrip("\n").split("\n")
    return ["\t".join(row) for row in [HEADER, *rows]]
