#!/usr/bin/env bash
# The throughput curve: payments per second and the 50th and 99th percentile
# of a payment's time with 1 to 200 tills paying at once against one server
# made for 200 stations, each till a process of its own that keeps the
# plug-in loaded (bench/station_load.cpp) and pays with a card of its own;
# side by side, at the same client counts on the same server, pgbench's
# TPC-B-like transaction. Then the same with every till paying from one card
# (one row that every payment locks). Prints the tables and draws
# docs/throughput.png with gnuplot.
#
#   scripts/bench-stations.sh [SECONDS] [COUNTS...]   (default 10; 1 8 32 64 128 200;
#                                                     needs a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(1 8 32 64 128 200)
stations=200
bin=$PWD/build/bin
command -v gnuplot >/dev/null || scripts/install-deps.sh
work=$(mktemp -d /tmp/telmar-stations.XXXXXX)
chmod 755 "$work"
trap '"$bin/telmar-site" destroy "$work/srv" --force >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

"$bin/telmar-site" create "$work/srv" --db postgresql --stations "$stations" >/dev/null
sql() { "$bin/telmar-site" sql "$work/srv" "$1" >/dev/null; }
# Cards 30001... for the tills, with room for every payment of the run.
sql "INSERT INTO YKT_BRIDGE (CardNo, Status, AcctType, Acct, Password)
       SELECT 30001 + g, 1, 4, 50000 + g, '4444' FROM generate_series(0, $stations - 1) g;
     INSERT INTO SavingsCard (Acct, CardID, Surplus, Quota, Status, Name)
       SELECT 50000 + g, (30001 + g)::text, 1000000.00, 0, 1, 'till ' || g FROM generate_series(0, $stations - 1) g;
     INSERT INTO SavingsCardOpening (CardID, Opening)
       SELECT (30001 + g)::text, 1000000.00 FROM generate_series(0, $stations - 1) g;
     UPDATE SavingsCard SET Surplus = 1000000.00 WHERE CardID = '2001';
     UPDATE SavingsCardOpening SET Opening = 1000000.00 WHERE CardID = '2001';"
# pgbench gets a database of its own on the same server, as its superuser.
psql_super=(psql -X -q -h "$work/srv/run" -U postgres)
"${psql_super[@]}" -d postgres -c "CREATE DATABASE pgbench" >/dev/null
pgbench -i -q -s 10 -h "$work/srv/run" -U postgres pgbench >/dev/null 2>&1

# percentiles FILE...: "count p50_ms p99_ms" of the microsecond values, one per line
percentiles() {
  sort -n "$@" | awk '{v[NR] = $1} END {printf "%d %.2f %.2f\n", NR, v[int(NR * 0.50) + 1] / 1000, v[int(NR * 0.99) + 1] / 1000}'
}

# tills COUNT SAME_CARD -> "payments_per_second p50_ms p99_ms"
tills() {
  local count=$1 same_card=$2 start pids=() i
  rm -f "$work"/till.*
  start=$(($(date +%s%3N) + 2000 + count * 20))
  for ((i = 0; i < count; i++)); do
    local card=$((30001 + i))
    [[ $same_card == yes ]] && card=2001
    YKT_CARD=0:TELMAR:$card YKT_PIN=4444 \
      "$bin/station_load" "$work/srv" "$start" "$seconds" >"$work/till.$i" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  for ((i = 0; i < count; i++)); do
    python3 -c 'import json,sys; print("\n".join(map(str, json.load(open(sys.argv[1]))["micros"])))' "$work/till.$i"
  done >"$work/micros"
  read -r total p50 p99 < <(percentiles "$work/micros")
  echo "$(awk -v n="$total" -v s="$seconds" 'BEGIN {printf "%.1f", n / s}') $p50 $p99"
}

# pgbench_run COUNT -> "transactions_per_second p50_ms p99_ms"
pgbench_run() {
  local count=$1
  rm -f "$work"/pgbench_log.*
  (cd "$work" && pgbench -n -c "$count" -j "$((count < 2 ? 1 : 2))" -T "$seconds" -l --log-prefix=pgbench_log -h "$work/srv/run" \
    -U postgres pgbench >/dev/null 2>&1)
  read -r total p50 p99 < <(awk '{print $3}' "$work"/pgbench_log.* | percentiles /dev/stdin)
  echo "$(awk -v n="$total" -v s="$seconds" 'BEGIN {printf "%.1f", n / s}') $p50 $p99"
}

data=$work/curve.dat
echo "# tills  payments/s  p50_ms  p99_ms  pgbench_tps  pgbench_p50_ms  pgbench_p99_ms" >"$data"
echo "| tills at once | payments/s | p50 (ms) | p99 (ms) | pgbench TPC-B-like tx/s | p50 (ms) | p99 (ms) |"
echo "|---|---|---|---|---|---|---|"
for count in "${counts[@]}"; do
  read -r rate p50 p99 < <(tills "$count" no)
  read -r tps tp50 tp99 < <(pgbench_run "$count")
  echo "$count $rate $p50 $p99 $tps $tp50 $tp99" >>"$data"
  echo "| $count | $rate | $p50 | $p99 | $tps | $tp50 | $tp99 |"
done

echo
echo "| tills at once, all paying from card 2001 | payments/s | p50 (ms) | p99 (ms) |"
echo "|---|---|---|---|"
for count in 1 8 32; do
  read -r rate p50 p99 < <(tills "$count" yes)
  echo "| $count | $rate | $p50 | $p99 |"
done
"$bin/telmar-site" check "$work/srv" >/dev/null

gnuplot <<EOF
set terminal pngcairo size 900,520 font "DejaVu Sans,10"
set output "docs/throughput.png"
set title "Payments against one PostgreSQL server made for 200 stations (2 cores)"
set xlabel "tills (or pgbench clients) at once"
set ylabel "per second"
set y2label "99th percentile (ms)"
set logscale x 2
set xtics (1, 8, 32, 64, 128, 200)
set ytics nomirror
set y2tics
set key left top
set grid
plot "$data" using 1:2 with linespoints lw 2 title "payments/s (ReadCard + Post)", \
     "$data" using 1:5 with linespoints lw 2 title "pgbench TPC-B-like tx/s", \
     "$data" using 1:4 axes x1y2 with linespoints dt 2 title "payment p99 (ms)", \
     "$data" using 1:7 axes x1y2 with linespoints dt 2 title "pgbench p99 (ms)"
EOF
echo
echo "drawn: docs/throughput.png"
