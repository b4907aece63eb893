#!/usr/bin/env bash
# How long a site's lifecycle steps take on a large site: 100,000 member
# cards and 1,000,000 postings, made by release 0.1.0's own telmar-site
# (tests/releases), on SQLite and on PostgreSQL (a server of the site's
# own): upgrade to this release, the ledger check, backup, and restore
# (PostgreSQL: after its data folder is lost, and to a point in time).
# Prints a Markdown table for docs/operations.md.
#
#   scripts/bench-lifecycle.sh [CARDS]      (default 100000; 10 postings each;
#                                            needs a build in build/, runs as root or the site owner)
set -euo pipefail
cd "$(dirname "$0")/.."
cards=${1:-100000}
tool=$PWD/build/bin/telmar-site
work=$(mktemp -d /tmp/telmar-lifecycle.XXXXXX)
chmod 711 "$work"
trap '"$tool" destroy "$work/pg" --force >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
tar xzf tests/releases/v0.1.0.tar.gz -C "$work"
old_tool=$work/v0.1.0/tools/telmar-site/telmar-site

# Each card: opening 1000.00; eight postings of 1.00 standing and two of
# 2.00 both cancelled, marked 1 as release 0.1.0 marked them; so its
# balance is 992.00 and the ledger agrees.
cards_sql() {
  local numbers=$1
  cat <<EOF
INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
SELECT 1000000 + i, 1, 4, 2000000 + i, '4444' FROM $numbers;
INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name)
SELECT 2000000 + i, CAST(1000000 + i AS VARCHAR(20)), '992.00', '0.00', 1, 'bench' FROM $numbers;
INSERT INTO SavingsCardOpening (CardID, Opening) SELECT CAST(1000000 + i AS VARCHAR(20)), '1000.00' FROM $numbers;
EOF
  postings_sql "$numbers" 8 1.00 0 NULL
  postings_sql "$numbers" 2 2.00 1 "'2026-12-01 11:00:00'"
}

# COUNT postings of AMOUNT for each card, marked CANCEL.
postings_sql() {
  local numbers=$1 count=$2 amount=$3 cancel=$4 cancelled_at=$5
  cat <<EOF
INSERT INTO yktpaydetail (TRANS_ID, cancel, CardNo, AcctType, Acct, Amount, PayDate, GuestAcct, Operator,
                          ProcName, PostTime, CancelTime)
SELECT CAST(1000000 + i AS VARCHAR(20)) || ',$amount,', $cancel, CAST(1000000 + i AS VARCHAR(20)), 4, 2000000 + i,
       '$amount', '2026-12-01', 0, 'OP1', 'zorYkt', '2026-12-01 10:00:00', $cancelled_at
  FROM $numbers, (SELECT i AS k FROM $numbers WHERE i <= $count) AS times;
EOF
}

# DATABASE STEP COMMAND...: one row with the command's time; a failure ends the run.
step() {
  local database=$1 what=$2 start=$EPOCHREALTIME
  shift 2
  "$@" >/dev/null 2>"$work/step.err" || { cat "$work/step.err" >&2; exit 1; }
  printf '| %s | %s | %s s |\n' "$database" "$what" \
    "$(awk -v start="$start" -v end="$EPOCHREALTIME" 'BEGIN { printf "%.1f", end - start }')"
}

echo "| database | step | time |"
echo "|---|---|---|"

"$old_tool" create "$work/lite" --db sqlite --no-sample >/dev/null
{
  echo "BEGIN;"
  echo "CREATE TEMP TABLE numbers (i INTEGER PRIMARY KEY);"
  echo "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $cards) INSERT INTO numbers SELECT i FROM n;"
  cards_sql numbers
  echo "COMMIT;"
} | sqlite3 "$work/lite/telmar.db"
step SQLite "upgrade from 0.1.0 (a copy first)" "$tool" upgrade "$work/lite"
step SQLite "ledger check" "$tool" check "$work/lite"
step SQLite "backup" "$tool" backup "$work/lite" "$work/lite-copy.db"
step SQLite "restore (checks the copy first)" "$tool" restore "$work/lite" "$work/lite-copy.db"
echo "| SQLite | database file | $(du -m "$work/lite/telmar.db" | cut -f1) MB |"

"$old_tool" create "$work/pg" --db postgresql --no-sample >/dev/null
"$old_tool" sql "$work/pg" "$(cards_sql "generate_series(1, $cards) AS n(i)")" >/dev/null
step PostgreSQL "upgrade from 0.1.0 (with the first full backup)" "$tool" upgrade "$work/pg"
step PostgreSQL "ledger check" "$tool" check "$work/pg"
"$tool" sql "$work/pg" "UPDATE SavingsCard SET Comment = 'changed' WHERE CardID = '1000001'" >/dev/null
step PostgreSQL "backup (incremental)" "$tool" backup "$work/pg"
step PostgreSQL "backup --full" "$tool" backup "$work/pg" --full
sleep 2
moment=$(date '+%Y-%m-%d %H:%M:%S')
sleep 1
"$tool" sql "$work/pg" "UPDATE SavingsCard SET Comment = 'later' WHERE CardID = '1000001'" >/dev/null
pid=$(head -n 1 "$work/pg/pgdata/postmaster.pid")
kill -9 "$pid"
sleep 1
rm -rf "$work/pg/pgdata"
step PostgreSQL "restore after pgdata is lost (latest)" "$tool" restore "$work/pg"
step PostgreSQL "restore --to a time" "$tool" restore "$work/pg" --to "$moment"
restored=$("$tool" sql "$work/pg" "SELECT Comment FROM SavingsCard WHERE CardID = '1000001'")
[[ $restored == changed ]] || { echo "restore --to $moment gave '$restored', not 'changed'" >&2; exit 1; }
echo "| PostgreSQL | database | $("$tool" sql "$work/pg" "SELECT pg_database_size(current_database()) / 1000000") MB |"
