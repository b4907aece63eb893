"""The day's figures set out as titled tables of texts, the one layout that
the terminal, the spreadsheet and the browser each write in their form."""
from dataclasses import dataclass

from .day import ZERO, account_type_label, money, text_label


@dataclass(frozen=True)
class Table:
    title: str
    headers: tuple
    rows: list               # lists of texts, as many as headers
    numeric: frozenset       # the columns of counts and money, set flush right


@dataclass(frozen=True)
class Layout:
    title: str
    span: str
    tables: list


def signed(amount):
    """A change to a balance: '+500.00', '-88.00'."""
    return ("+" if amount > ZERO else "") + money(amount)


def agreement(expected, found):
    return "yes" if expected == found else f"NO: off by {signed(found - expected)}"


def summary_table(report):
    return Table("Summary", ("what", "count", "amount"),
                 [[what, str(count), money(amount)] for what, count, amount in report.summary],
                 frozenset({1, 2}))


def float_table(report):
    member_float = report.member_float
    rows = [["at the day's start", money(member_float.start)]]
    rows += [[what, signed(amount)] for what, amount in member_float.changes]
    rows += [["the start and the day's changes", money(member_float.expected_end)],
             ["at the day's end", money(member_float.end)],
             ["reconciles", agreement(member_float.expected_end, member_float.end)]]
    if member_float.surplus_now is not None:
        rows += [["member cards' Surplus now", money(member_float.surplus_now)],
                 ["the day's end agrees with Surplus now", agreement(member_float.end, member_float.surplus_now)]]
    return Table("Member-card float", ("", "amount"), rows, frozenset({1}))


def totals_table(title, key, names, totals):
    """names: what the money in, counted and summed, and the money out are called."""
    count_in, amount_in, count_out, amount_out = names
    rows = [[line.key, str(line.count_in), money(line.amount_in), str(line.count_out), money(line.amount_out),
             money(line.net)] for line in [*totals.lines, totals.total]]
    return Table(title, (key, count_in, amount_in, count_out, amount_out, "net"), rows,
                 frozenset({1, 2, 3, 4, 5}))


POSTED_AND_CANCELLED = ("postings", "posted", "cancellations", "cancelled")


def in_doubt_table(report):
    return Table("Calls still in doubt", ("request", "time", "statement"),
                 [[str(entry.get("request", "")), str(entry.get("time", "")), str(entry.get("statement", ""))]
                  for entry in report.in_doubt], frozenset())


def flagged_table(report):
    return Table("Postings with an empty operator or date",
                 ("pay no", "posted", "station", "operator", "card", "amount", "date", "empty"),
                 [[str(p.number), p.time, p.station, text_label(p.operator), p.card, money(p.amount),
                   text_label(p.host_date), " and ".join(gaps)] for p, gaps in report.flagged],
                 frozenset({0, 5}))


def posting_state(posting):
    if not posting.cancelled:
        return "standing"
    return f"cancelled {posting.cancel_time or '(no time kept)'}"


def postings_table(report):
    return Table("Postings",
                 ("pay no", "posted", "station", "operator", "card", "account type", "amount", "date", "state"),
                 [[str(p.number), p.time, p.station, text_label(p.operator), p.card,
                   account_type_label(p.account_type), money(p.amount), text_label(p.host_date),
                   posting_state(p)] for p in report.postings],
                 frozenset({0, 6}))


def cancellations_table(report):
    return Table("Cancellations",
                 ("pay no", "cancelled", "station", "operator", "card", "account type", "amount", "posted"),
                 [[str(p.number), p.cancel_time, p.cancel_station, p.cancel_operator, p.card,
                   account_type_label(p.account_type), money(p.amount), p.time] for p in report.cancellations],
                 frozenset({0, 6}))


def movements_table(report):
    return Table("Card office",
                 ("move no", "time", "card", "kind", "amount", "tender", "receipt", "reason", "other card", "login"),
                 [[str(m.number), m.time, m.card, m.kind, signed(m.amount), m.tender, m.receipt, m.reason,
                   m.linked_card, m.login] for m in report.movements],
                 frozenset({0, 4}))


def layout(report):
    day = report.day
    return Layout(
        f"Day report {day.date.isoformat()}: {report.site}",
        f"server-local time from {day.start} up to {day.end}",
        [summary_table(report), float_table(report),
         totals_table("Totals by station", "station", POSTED_AND_CANCELLED, report.by_station),
         totals_table("Totals by operator", "operator", POSTED_AND_CANCELLED, report.by_operator),
         totals_table("Totals by account type", "account type", POSTED_AND_CANCELLED, report.by_account_type),
         totals_table("Totals by tender", "tender", ("loads", "loaded", "pay-outs", "paid out"), report.by_tender),
         flagged_table(report), in_doubt_table(report),
         postings_table(report), cancellations_table(report), movements_table(report)])
