"""Checks and the verdict made of them, in the words and exit codes of
monitoring plug-ins: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN."""
import json
from dataclasses import asdict, dataclass

OK, WARNING, CRITICAL, UNKNOWN = 0, 1, 2, 3
WORDS = {OK: "OK", WARNING: "WARNING", CRITICAL: "CRITICAL", UNKNOWN: "UNKNOWN"}
# A check that could not look hides what it would have found, so it weighs
# more than a warning; a fault found weighs most.
WEIGHT = {OK: 0, WARNING: 1, UNKNOWN: 2, CRITICAL: 3}


@dataclass
class Check:
    name: str
    code: int
    text: str
    figure: object = None   # a number (or a name) for graphs and metrics; None when not measured
    unit: str = ""

    @property
    def status(self):
        return WORDS[self.code]


def unknown(name, error):
    return Check(name, UNKNOWN, f"could not look: {error}")


def by_thresholds(name, figure, unit, text, warn_at, critical_at, higher_is_worse=True):
    """A figure judged against its warning and critical limits."""
    def beyond(limit):
        return limit is not None and (figure >= limit if higher_is_worse else figure <= limit)
    code = CRITICAL if beyond(critical_at) else WARNING if beyond(warn_at) else OK
    return Check(name, code, text, figure, unit)


def overall(checks):
    return max((c.code for c in checks), key=WEIGHT.get, default=UNKNOWN)


def one_line(site_path, checks):
    """The line a monitor shows: the worst findings first, then how many
    checks passed."""
    code = overall(checks)
    faults = sorted((c for c in checks if c.code != OK), key=lambda c: -WEIGHT[c.code])
    passed = sum(1 for c in checks if c.code == OK)
    told = "; ".join(f"{c.name} {c.status}: {c.text}" for c in faults)
    summary = f"{passed} of {len(checks)} checks OK"
    return f"TELMAR {WORDS[code]} {site_path}: " + (f"{told} ({summary})" if told else summary)


def as_json(site_path, kind, checks):
    code = overall(checks)
    return json.dumps({"site": site_path, "kind": kind, "status": WORDS[code], "code": code,
                       "checks": [dict(asdict(c), status=c.status) for c in checks]},
                      ensure_ascii=False, indent=2)
