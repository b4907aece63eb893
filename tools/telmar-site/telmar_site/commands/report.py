"""Reports on the site's money: report day."""
import sys

from ..common import Site
from ..databases.kinds import backend_of
from ..errors import EXIT_OK, ToolError
from ..reports import as_csv, as_html, as_text
from ..reports.day import day_report, parse_day
from ..reports.layout import layout
from .certainty import JOURNAL, journal_entries


def calls_in_doubt(site):
    try:
        entries = journal_entries(site)
    except (OSError, ValueError) as error:
        raise ToolError(f"cannot read {site.file(JOURNAL)}: {error}") from None
    if not all(isinstance(entry, dict) for entry in entries):
        raise ToolError(f"cannot read {site.file(JOURNAL)}: a line that is not a JSON object")
    return entries


def write_page(path, page):
    try:
        with open(path, "w", encoding="utf-8") as out:
            out.write(page)
    except OSError as error:
        raise ToolError(f"cannot write {path}: {error.strerror}") from None


def cmd_report_day(args):
    day = parse_day(args.date)
    site = Site.existing(args.dir)
    report = day_report(site, backend_of(site), day, calls_in_doubt(site))
    tables = layout(report)
    if args.html:
        write_page(args.html, as_html.page(tables, report))
    sys.stdout.write(as_csv.document(tables) if args.csv else as_text.document(tables))
    return EXIT_OK


def add(command):
    report = command("report", "the site's money over a day", """\
day: the night audit of one server-local day, DATE 00:00:00 up to the next
day's 00:00:00: its postings, cancellations and the card office's loads,
adjustments, pay-outs and replacements; totals by station, operator,
account type and tender; the member cards' float at the day's start, the
day's changes to it and the float at its end, whether they reconcile and,
for the current day, whether the end agrees with the cards' Surplus now;
the calls still in doubt (SITE/in-doubt.jsonl); postings whose operator or
date the host left empty. As text, or --csv for a spreadsheet, and with
--html FILE also as one self-contained page with charts.""")
    report_commands = report.add_subparsers(dest="report_command", metavar="REPORT", required=True)
    day = report_commands.add_parser("day", help="the day's report (night audit)",
                                     description="the night audit of one server-local day")
    day.add_argument("dir", metavar="SITE")
    day.add_argument("date", metavar="DATE", help="the day, YYYY-MM-DD")
    day.add_argument("--csv", action="store_true", help="write CSV instead of text")
    day.add_argument("--html", metavar="FILE", help="also write the report as one HTML page to FILE")
    day.set_defaults(run=cmd_report_day)
