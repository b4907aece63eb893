"""The figures of one server-local day: its postings, cancellations and card
office movements, their totals, and the float of the member cards.

Money arrives as text ('100.50' from SQLite, numeric's '100.50' from
PostgreSQL) and is added up as Decimal; sums over the whole history are
taken in the database in integer cents, exact on both. Rows are put in
order here, not by the database, so both kinds give the same report."""
import datetime
import re
from dataclasses import dataclass
from decimal import Decimal

from ..errors import EXIT_USAGE, ToolError


ZERO = Decimal("0.00")
CENT = Decimal("0.01")

ACCOUNT_TYPES = {1: "guest", 2: "group", 3: "travel agent", 4: "member card"}
MEMBER_CARD = 4

# Who or where a row does not record (made before it was recorded), and a
# text the host sent empty.
UNKNOWN = "(unknown)"
EMPTY = "(empty)"
NO_TENDER = "(none)"

# The card office's movements that change a member card's balance, by the
# name the report gives them, in its order; a replacement moves the balance
# from the old card to the new one, nothing in all.
MONEY_KINDS = {"load": "loads", "adjust": "adjustments", "close": "pay-outs", "replace": "replacements"}

# The database's clock in the server's local time, the time its rows carry.
LOCAL_NOW = {
    "sqlite": "SELECT datetime('now', 'localtime')",
    "postgresql": "SELECT to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')",
}

DAY_FORM = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}")


def money(amount):
    """Two decimals, and a zero without a sign."""
    return f"{amount.quantize(CENT) + ZERO:f}"


@dataclass(frozen=True)
class Day:
    """A server-local day: from `start` up to, not including, `end`."""
    date: datetime.date
    start: str
    end: str


def parse_day(text):
    """A DATE of the command line, YYYY-MM-DD, a day that has a next day."""
    try:
        if DAY_FORM.fullmatch(text):
            date = datetime.date.fromisoformat(text)
            return Day(date, f"{date.isoformat()} 00:00:00",
                       f"{(date + datetime.timedelta(days=1)).isoformat()} 00:00:00")
    except (ValueError, OverflowError):
        pass
    raise ToolError(f"report day: DATE must be a day written YYYY-MM-DD, such as 2026-03-14, not {text!r}",
                    EXIT_USAGE)


def nullable(column):
    """A column that may be NULL, told apart from an empty text: NULL comes
    back empty, any value behind a '='."""
    return f"COALESCE('=' || {column}, '')"


def unmarked(text):
    return text[1:] if text else None


def station_label(name, identifier):
    """The station as the server knew it and as the host named it."""
    if not name and not identifier:
        return UNKNOWN
    return f"{name or '-'} #{identifier or '-'}"


def text_label(text):
    """An operator or a host's date as the report shows it."""
    if text is None:
        return UNKNOWN
    return text if text.strip() else EMPTY


def account_type_label(number):
    return f"{number} {ACCOUNT_TYPES.get(number, 'unknown type')}"


@dataclass(frozen=True)
class Posting:
    number: int
    time: str
    card: str
    account_type: int
    amount: Decimal
    host_date: str
    operator: str            # as the host sent it
    station: str             # station_label
    cancelled: bool
    cancel_time: str         # None: standing, or cancelled with no time kept
    cancel_operator: str     # text_label
    cancel_station: str      # station_label

    COLUMNS = ("PayNo", "PostTime", "CardNo", "AcctType", "Amount", "PayDate", "Operator", "cancel",
               nullable("CancelTime"), nullable("CancelOperator"), nullable("StationName"),
               nullable("StationId"), nullable("Station"), nullable("CancelStationName"),
               nullable("CancelStationId"))

    @classmethod
    def from_row(cls, row):
        (number, time, card, account_type, amount, host_date, operator, cancel, cancel_time, cancel_operator,
         name, identifier, legacy_station, cancel_name, cancel_identifier) = row
        return cls(int(number), time, card, int(account_type), Decimal(amount), host_date, operator,
                   # The host's number from vekYkt where a posting predates STATION_ID.
                   station_label(unmarked(name), unmarked(identifier) or unmarked(legacy_station)),
                   cancel != "0", unmarked(cancel_time), text_label(unmarked(cancel_operator)),
                   station_label(unmarked(cancel_name), unmarked(cancel_identifier)))

    def gaps(self):
        """What the host left empty: the operator, the date."""
        return [what for what, text in (("operator", self.operator), ("date", self.host_date)) if not text.strip()]


@dataclass(frozen=True)
class Movement:
    number: int
    time: str
    card: str
    kind: str
    amount: Decimal
    tender: str
    receipt: str
    reason: str
    linked_card: str
    login: str

    COLUMNS = ("MoveNo", "MoveTime", "CardID", "Kind", "Amount", "Tender", "Receipt", "Reason", "LinkedCard",
               "OfficeLogin")

    @classmethod
    def from_row(cls, row):
        number, time, card, kind, amount, tender, receipt, reason, linked_card, login = row
        return cls(int(number), time, card, kind, Decimal(amount), tender, receipt, reason, linked_card, login)

    @property
    def money_kind(self):
        """A replacement opens the new card with the old card's balance:
        that opening is the replacement's other half."""
        return "replace" if self.kind == "open" and self.linked_card else self.kind


@dataclass
class Line:
    """A line of totals: money in (postings, loads) and money out
    (cancellations, pay-outs)."""
    key: str
    count_in: int = 0
    amount_in: Decimal = ZERO
    count_out: int = 0
    amount_out: Decimal = ZERO

    @property
    def net(self):
        return self.amount_in - self.amount_out

    def add(self, other):
        self.count_in += other.count_in
        self.amount_in += other.amount_in
        self.count_out += other.count_out
        self.amount_out += other.amount_out


@dataclass(frozen=True)
class Totals:
    lines: list
    total: Line


def totals(ins, outs):
    """Lines by key, in key order, and their total; ins and outs are
    (key, amount) pairs."""
    lines = {}
    for key, amount in ins:
        lines.setdefault(key, Line(key)).add(Line(key, 1, amount))
    for key, amount in outs:
        lines.setdefault(key, Line(key)).add(Line(key, 0, ZERO, 1, amount))
    total = Line("total")
    for line in lines.values():
        total.add(line)
    return Totals(sorted(lines.values(), key=lambda line: line.key), total)


@dataclass(frozen=True)
class MemberFloat:
    """The member cards' money: at the day's start, each kind of the day's
    change to it, at its end; for the current day the sum of Surplus now."""
    start: Decimal
    changes: list            # (what, signed amount)
    end: Decimal
    surplus_now: Decimal     # None but for the current day

    @property
    def expected_end(self):
        return self.start + sum((amount for _, amount in self.changes), ZERO)

    @property
    def reconciles(self):
        return self.expected_end == self.end


@dataclass(frozen=True)
class DayReport:
    site: str
    day: Day
    postings: list           # posted on the day
    cancellations: list      # cancelled on the day
    movements: list          # the card office's, every kind
    summary: list            # (what, count, amount)
    by_station: Totals
    by_operator: Totals
    by_account_type: Totals
    by_tender: Totals
    member_float: MemberFloat
    per_hour: list           # amount posted in each hour, 0 to 23
    in_doubt: list           # the journal's entries: dicts with request, time, statement
    flagged: list            # (posting, what it lacks)


def fetched(backend, site, statement, width):
    rows = backend.rows(site, statement)
    for row in rows:
        if len(row) != width:
            raise ToolError(f"the database answered {len(row)} fields where {width} were asked for "
                            f"(a text with a line break in it?): {row!r}")
    return rows


def within(column, day):
    return f"{column} >= '{day.start}' AND {column} < '{day.end}'"


def postings_of(backend, site, day):
    """Every posting made or cancelled on the day."""
    rows = fetched(backend, site, f"SELECT {', '.join(Posting.COLUMNS)} FROM yktpaydetail"
                                  f" WHERE ({within('PostTime', day)}) OR ({within('CancelTime', day)})",
                   len(Posting.COLUMNS))
    return sorted((Posting.from_row(row) for row in rows), key=lambda posting: (posting.time, posting.number))


def movements_of(backend, site, day):
    rows = fetched(backend, site, f"SELECT {', '.join(Movement.COLUMNS)} FROM CardMovement"
                                  f" WHERE {within('MoveTime', day)}", len(Movement.COLUMNS))
    return sorted((Movement.from_row(row) for row in rows), key=lambda movement: (movement.time, movement.number))


def cents_sum(table, condition="1 = 1", column="Amount"):
    return f"(SELECT COALESCE(SUM(CAST(ROUND({column} * 100) AS BIGINT)), 0) FROM {table} WHERE {condition})"


def float_at(backend, site, moment):
    """Opening balances, plus movements before `moment`, less member-card
    postings made before it and not cancelled before it."""
    standing = (f"AcctType = {MEMBER_CARD} AND PostTime < '{moment}'"
                f" AND (cancel = 0 OR CancelTime IS NULL OR CancelTime >= '{moment}')")
    (opening, movements, postings), = fetched(backend, site, "SELECT " + ", ".join((
        cents_sum("SavingsCardOpening", column="Opening"),
        cents_sum("CardMovement", f"MoveTime < '{moment}'"),
        cents_sum("yktpaydetail", standing))), 3)
    return (Decimal(opening) + Decimal(movements) - Decimal(postings)) * CENT


def surplus_now(backend, site, day):
    """The sum of the member cards' Surplus, when the day is the database's today."""
    if backend.name not in LOCAL_NOW:
        raise ToolError(f"report: no clock known for a {backend.name} database")
    (now,), = fetched(backend, site, LOCAL_NOW[backend.name], 1)
    if not now.startswith(day.date.isoformat()):
        return None
    (cents,), = fetched(backend, site, "SELECT " + cents_sum("SavingsCard", column="Surplus"), 1)
    return Decimal(cents) * CENT


def amount_sum(amounts):
    return sum(amounts, ZERO)


def moved(movements, kind):
    return amount_sum(m.amount for m in movements if m.money_kind == kind)


def member_float(backend, site, day, posted, cancelled, movements):
    changes = [(name, moved(movements, kind)) for kind, name in MONEY_KINDS.items()]
    # A kind of movement this report does not know still moves the float.
    others = sorted({m.money_kind for m in movements if m.money_kind not in MONEY_KINDS and m.amount})
    changes += [(kind, moved(movements, kind)) for kind in others]
    changes += [("member-card postings", -amount_sum(p.amount for p in posted if p.account_type == MEMBER_CARD)),
                ("member-card cancellations",
                 amount_sum(p.amount for p in cancelled if p.account_type == MEMBER_CARD))]
    return MemberFloat(float_at(backend, site, day.start), changes, float_at(backend, site, day.end),
                       surplus_now(backend, site, day))


def summary_of(posted, cancelled, movements):
    lines = [("postings", len(posted), amount_sum(p.amount for p in posted)),
             ("cancellations", len(cancelled), amount_sum(p.amount for p in cancelled))]
    for kind, name in MONEY_KINDS.items():
        lines.append((name, sum(1 for m in movements if m.kind == kind), moved(movements, kind)))
    return lines


def per_hour(posted):
    hours = [ZERO] * 24
    for posting in posted:
        hours[int(posting.time[11:13])] += posting.amount
    return hours


def day_report(site, backend, day, in_doubt):
    touched = postings_of(backend, site, day)
    posted = [p for p in touched if day.start <= p.time < day.end]
    cancelled = sorted((p for p in touched if p.cancelled and p.cancel_time and day.start <= p.cancel_time < day.end),
                       key=lambda posting: (posting.cancel_time, posting.number))
    movements = movements_of(backend, site, day)
    return DayReport(
        site=site.path, day=day, postings=posted, cancellations=cancelled, movements=movements,
        summary=summary_of(posted, cancelled, movements),
        by_station=totals(((p.station, p.amount) for p in posted), ((p.cancel_station, p.amount) for p in cancelled)),
        by_operator=totals(((text_label(p.operator), p.amount) for p in posted),
                           ((p.cancel_operator, p.amount) for p in cancelled)),
        by_account_type=totals(((account_type_label(p.account_type), p.amount) for p in posted),
                               ((account_type_label(p.account_type), p.amount) for p in cancelled)),
        # Loads take money in at the office, a closed card's pay-out gives it back.
        by_tender=totals(((m.tender or NO_TENDER, m.amount) for m in movements if m.kind == "load"),
                         ((m.tender or NO_TENDER, -m.amount) for m in movements if m.kind == "close")),
        member_float=member_float(backend, site, day, posted, cancelled, movements),
        per_hour=per_hour(posted), in_doubt=in_doubt,
        flagged=[(p, p.gaps()) for p in posted if p.gaps()])
