"""The checks' figures in Prometheus' text format, for the textfile collector
of prometheus-node-exporter; with the payments and cancellations each station
made, as the database recorded them."""
import os
import tempfile
import time

from ..databases.kinds import backend_of
from ..errors import ToolError
from .verdict import overall

# Who made each payment and each cancellation, by the name the server
# authenticated (postings of releases before that was recorded count as '').
BY_STATION = """
SELECT 'payments', coalesce(StationName, ''), count(*) FROM yktpaydetail GROUP BY 2
UNION ALL
SELECT 'cancellations', coalesce(CancelStationName, ''), count(*) FROM yktpaydetail WHERE cancel <> 0 GROUP BY 2"""


def label(value):
    return '"' + str(value).replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def family(name, kind, text, samples):
    lines = [f"# HELP {name} {text}", f"# TYPE {name} {kind}"]
    lines += [f"{name}{{{','.join(f'{k}={label(v)}' for k, v in labels.items())}}} {value}"
              for labels, value in samples]
    return lines


def station_counts(site):
    """(what, station, count) rows; none when the database cannot be read."""
    try:
        return [(what, station, int(count)) for what, station, count in backend_of(site).rows(site, BY_STATION)]
    except ToolError:
        return []


def exposition(site, kind, checks):
    site_label = {"site": site.path, "kind": kind}
    counts = station_counts(site)
    lines = family("telmar_status", "gauge", "The site's verdict: 0 OK, 1 warning, 2 critical, 3 unknown.",
                   [(site_label, overall(checks))])
    lines += family("telmar_check_status", "gauge", "Each check's verdict: 0 OK, 1 warning, 2 critical, 3 unknown.",
                    [({"site": site.path, "check": c.name}, c.code) for c in checks])
    lines += family("telmar_check_value", "gauge", "Each check's figure, in the unit its label names.",
                    [({"site": site.path, "check": c.name, "unit": c.unit}, c.figure) for c in checks
                     if isinstance(c.figure, (int, float)) and not isinstance(c.figure, bool)])
    for what in ("payments", "cancellations"):
        lines += family(f"telmar_station_{what}_total", "counter", f"The {what} each station made, as recorded.",
                        [({"site": site.path, "station": station}, count)
                         for kind_, station, count in counts if kind_ == what])
    lines += family("telmar_metrics_written_timestamp_seconds", "gauge", "When these figures were taken.",
                    [(site_label, round(time.time(), 3))])
    return "\n".join(lines) + "\n"


def write_atomically(path, text):
    """The collector never reads a file half written: a new file replaces
    the old one in one step."""
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(prefix=".telmar-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
