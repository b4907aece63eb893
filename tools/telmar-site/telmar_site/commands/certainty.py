"""The calls whose outcome a station could not tell: in-doubt and resolve."""
import json
import os

from ..common import Site
from ..databases.kinds import backend_of
from ..errors import EXIT_OK


# The calls that stations could not tell the outcome of: the platform keeps
# one JSON object per line in the site's journal.


JOURNAL = "in-doubt.jsonl"


RESOLVED = "in-doubt-resolved.jsonl"


OUTCOME_WORDS = {"done": "stands", "void": "never happened"}


def journal_entries(site):
    path = site.file(JOURNAL)
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as journal:
        return [json.loads(line) for line in journal if line.strip()]


def append_private(path, lines):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    with os.fdopen(descriptor, "a", encoding="utf-8") as out:
        for line in lines:
            out.write(line + "\n")


def cmd_in_doubt(args):
    site = Site.existing(args.dir)
    for entry in journal_entries(site):
        print(f"{entry['request']}\t{entry['time']}\t{entry['statement']}")
    return EXIT_OK


def cmd_resolve(args):
    site = Site.existing(args.dir)
    backend = backend_of(site)
    entries = journal_entries(site)
    resolved = []
    for entry in entries:
        outcome = backend.outcome(site, entry["request"])
        print(f"{entry['request']}\t{OUTCOME_WORDS[outcome]}\t{entry['statement']}")
        resolved.append(json.dumps({**entry, "outcome": OUTCOME_WORDS[outcome]}, ensure_ascii=False))
    # Resolved for good: the answers are final, so the journal is emptied
    # only after every one of them was given.
    append_private(site.file(RESOLVED), resolved)
    if entries:
        os.remove(site.file(JOURNAL))
    return EXIT_OK


def add(command):
    in_doubt = command("in-doubt", "list the calls whose outcome a station could not tell", """\
List the postings and cancellations whose connection broke while they ran
and whose outcome the station could not learn (the server was out of
reach): request, time, statement, one per line, from DIR/in-doubt.jsonl.
Until they are resolved the operator must not simply do them again.""")
    in_doubt.add_argument("dir", metavar="DIR")
    in_doubt.set_defaults(run=cmd_in_doubt)

    resolve = command("resolve", "tell whether each call in doubt stands", """\
Ask the server about every call in DIR/in-doubt.jsonl: "stands" (it
committed: the money moved) or "never happened" (it did not, and now never
will: asking fences it). Prints request, outcome and statement, one per
line, moves them to DIR/in-doubt-resolved.jsonl and empties the journal.
Fails (exit 1) and keeps the journal when the server cannot be reached.""")
    resolve.add_argument("dir", metavar="DIR")
    resolve.set_defaults(run=cmd_resolve)
