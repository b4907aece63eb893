"""What a monitor runs: status (one verdict, exit codes of monitoring
plug-ins) and metrics (the same figures for Prometheus)."""
import os

from ..common import Site
from ..errors import EXIT_OK, ToolError
from ..monitoring import metrics, site_checks, verdict

STATUS_EXIT_CODES = f"""exit status:
  {verdict.OK}  OK: every check passed
  {verdict.WARNING}  WARNING: something needs attention soon (the line says what)
  {verdict.CRITICAL}  CRITICAL: payments are at risk or a fault needs attention now
     (also: the command line is wrong)
  {verdict.UNKNOWN}  UNKNOWN: a check could not look (or DIR is not a site)"""


def site_or_unknown(path):
    try:
        return Site.existing(path), None
    except ToolError as error:
        return None, verdict.unknown("site", error)


def cmd_status(args):
    site, missing = site_or_unknown(args.dir)
    kind, checks = ("unknown", [missing]) if site is None else site_checks.checks_of(site)
    path = site.path if site else os.path.abspath(args.dir)
    print(verdict.as_json(path, kind, checks) if args.json else verdict.one_line(path, checks))
    return verdict.overall(checks)


def cmd_metrics(args):
    site = Site.existing(args.dir)
    kind, checks = site_checks.checks_of(site)
    text = metrics.exposition(site, kind, checks)
    if not args.output:
        print(text, end="")
        return EXIT_OK
    try:
        metrics.write_atomically(args.output, text)
    except OSError as error:
        raise ToolError(f"could not write {args.output}: {error.strerror}")
    return EXIT_OK


def add(command):
    status = command("status", "one health verdict for monitors", """\
Check the site as a monitor would and print one line: the worst findings
first, then how many checks passed; exit as monitoring plug-ins do (Nagios,
Icinga, Zabbix's and systemd's checks read the code). Checked, as the kind
of site has them: the server or the cluster's nodes up, which node is
primary, a synchronous standby present, replication lag, WAL archiving
(failures, completed segments waiting, age of the last archived), the newest
backup against the site's policy (site.ini backup_every_hours, default 24),
every certificate's days left (server, nodes, stations, office logins),
calls in doubt not yet resolved, the schema version, connections in use
against the server's size, and free space where the data and the backup
repository live. --json prints every check with its figure.""")
    status.epilog = STATUS_EXIT_CODES
    status.add_argument("dir", metavar="DIR", help="a site, a cluster's site, a node's, a station's or an office "
                        "folder")
    status.add_argument("--json", action="store_true", help="every check, its verdict and figure, as JSON")
    status.set_defaults(run=cmd_status)

    figures = command("metrics", "the status figures for Prometheus", """\
Print the status checks' verdicts and figures, and the payments and
cancellations each station made as the database recorded them, in
Prometheus' text format; with --output, write them to FILE in one step (for
the textfile collector of prometheus-node-exporter; the telmar-metrics@
timer of the server and cluster packages does so every minute). See
docs/operations.md, Monitoring.""")
    figures.add_argument("dir", metavar="DIR")
    figures.add_argument("--output", metavar="FILE", help="write to FILE (replaced whole) instead of stdout")
    figures.set_defaults(run=cmd_metrics)
