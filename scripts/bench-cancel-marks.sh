#!/usr/bin/env bash
# Times a posting and its cancellation under a fresh identifier and under one
# that 10,000 cancelled postings share, on SQLite and on PostgreSQL (a private
# server made for the run). Prints a Markdown table for docs/performance.md.
#
#   scripts/bench-cancel-marks.sh [PAIRS]     (default 31; needs a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/bin
work=$(mktemp -d /tmp/telmar-bench.XXXXXX)
chmod 755 "$work"
trap '"$bin/telmar-site" destroy "$work/pg-server" --force >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$bin/telmar-site" create "$work/pg-server" --db postgresql --no-sample >/dev/null
TELMAR_TEST_PG_SERVER=$work/pg-server "$bin/bench_cancel_marks" "${1:-31}"
