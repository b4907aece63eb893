#!/usr/bin/env bash
# The window of loss of a site's own PostgreSQL server when its disk dies:
# six tills pay at once (bench/station_load) while a probe commits a
# timestamped row every 50 ms; at a random moment every process of the
# server is killed (SIGKILL) and its pgdata deleted, the site is restored to its latest
# archived commit, and the loss is the time from the newest probe row that
# came back to the moment of the kill. The first round follows a restore
# --to, as a site may have had one. Prints one line per round and the
# longest loss.
#
#   scripts/bench-window.sh [ROUNDS]   (default 5; needs a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
tills=6
bin=$PWD/build/bin
work=$(mktemp -d /tmp/telmar-window.XXXXXX)
chmod 755 "$work"
site=$work/srv
trap '"$bin/telmar-site" destroy "$site" --force >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

"$bin/telmar-site" create "$site" --db postgresql >/dev/null
psql_super=(psql -X -q -At -h "$site/run" -U postgres -d telmar)
"${psql_super[@]}" -c "
  CREATE TABLE probe (at timestamptz NOT NULL);
  INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
    SELECT 30001 + g, 1, 4, 50000 + g, '4444' FROM generate_series(0, $tills - 1) g;
  INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name)
    SELECT 50000 + g, (30001 + g)::text, 1000000.00, 0, 1, 'till ' || g FROM generate_series(0, $tills - 1) g;
  INSERT INTO SavingsCardOpening (CardID, Opening)
    SELECT (30001 + g)::text, 1000000.00 FROM generate_series(0, $tills - 1) g;"
sleep 2
"$bin/telmar-site" restore "$site" --to "$("${psql_super[@]}" -c 'SELECT clock_timestamp()')" >/dev/null

longest=0
for ((round = 1; round <= rounds; round++)); do
  pids=()
  start=$(($(date +%s%3N) + 1000))
  for ((i = 0; i < tills; i++)); do
    YKT_CARD=0:TELMAR:$((30001 + i)) YKT_PIN=4444 "$bin/station_load" "$site" "$start" 60 >/dev/null 2>&1 &
    pids+=($!)
  done
  # A process group of its own: the loop and psql end together.
  set -m
  (while sleep 0.05; do echo "INSERT INTO probe VALUES (clock_timestamp());"; done |
    "${psql_super[@]}" >/dev/null 2>&1) &
  probe=$!
  set +m
  sleep $((8 + RANDOM % 8)).$((RANDOM % 10))
  # The postmaster and every process of the server at once, as when the
  # machine's disk or power goes: none writes or archives anything after.
  postmaster=$(head -1 "$site/pgdata/postmaster.pid")
  server=("$postmaster" $(pgrep -P "$postmaster"))
  killed=$(date +%s.%N)
  kill -KILL "${server[@]}"
  rm -rf "$site/pgdata"
  kill "${pids[@]}" 2>/dev/null || true
  kill -- -"$probe" 2>/dev/null || true
  wait 2>/dev/null || true
  "$bin/telmar-site" restore "$site" >/dev/null
  newest=$("${psql_super[@]}" -c "SELECT extract(epoch FROM max(at)) FROM probe")
  loss=$(awk -v k="$killed" -v n="$newest" 'BEGIN {printf "%.2f", k - n}')
  postings=$("${psql_super[@]}" -c "SELECT count(*) FROM yktpaydetail")
  "$bin/telmar-site" check "$site" >/dev/null
  echo "round $round: lost the last $loss s (ledger OK, $postings postings back)"
  longest=$(awk -v a="$longest" -v b="$loss" 'BEGIN {print (b > a) ? b : a}')
done
echo "longest loss: $longest s over $rounds disk losses with $tills tills paying"
