#!/usr/bin/env bash
# What a payment costs in a host that keeps the plug-in loaded (read member
# card 2001, post, check, cancel), against the same statements replayed
# straight on unixODBC on one connection (the floor) and on a connection
# per statement. Runs of the three are interleaved; each row gives the
# median over the runs of each run's median cycle. Then memory over many
# cycles in one process, and the instructions one payment executes
# (callgrind, the whole process, steady state).
#
#   scripts/bench.sh [RUNS] [CYCLES] [MEMORY_CYCLES]   (defaults 11, 200, 2000;
#                                                      needs a build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
cycles=${2:-200}
memory_cycles=${3:-2000}
bin=$PWD/build/bin
work=$(mktemp -d /tmp/telmar-bench.XXXXXX)
chmod 755 "$work"
trap '"$bin/telmar-site" destroy "$work/pg-server" --force >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# Every run gets amounts of its own, so no identifier comes twice in a
# site's database. Card 2001 pays at most 150.50, so a site has 15,050
# amounts: 600 per run of the three modes, MEMORY_CYCLES and 80 more. The
# counters are files: runs are started from subshells.
take_cents() {  # SITE COUNT -> the first of COUNT amounts in cents
  local first
  first=$(cat "$work/cents.$1" 2>/dev/null || echo 1)
  echo $((first + $2)) >"$work/cents.$1"
  if ((first + $2 - 1 > 15050)); then
    echo "bench.sh: more cycles than card 2001 can pay for on one site" >&2
    exit 2
  fi
  echo "$first"
}
bench() {  # SITE MODE CYCLES -> one JSON line
  local cents
  cents=$(take_cents "$1" "$3")
  "$bin/payment_bench" "$work/$1" "$2" "$3" "$cents"
}
field() { sed -E "s/.*\"$1\":([0-9]+).*/\\1/"; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ms() { awk -v us="$1" 'BEGIN {printf "%.2f", us / 1000}'; }

make_site() {  # NAME CREATE-OPTIONS...
  "$bin/telmar-site" create "$work/$1" "${@:2}" >/dev/null
}
make_site sqlite --db sqlite
make_site pg-server --db postgresql --no-sample
make_site postgresql --db postgresql --server "$work/pg-server" --database bench

echo "| database | plug-in (ms) | floor: one connection (ms) | connection per statement (ms) | plug-in / floor |"
echo "|---|---|---|---|---|"
for site in sqlite postgresql; do
  declare -A medians=()
  for ((run = 0; run < runs; run++)); do
    for mode in plugin floor per-step; do
      medians[$mode]+="$(bench "$site" "$mode" "$cycles" | field median_us) "
    done
  done
  plugin=$(tr ' ' '\n' <<<"${medians[plugin]}" | grep . | median)
  floor=$(tr ' ' '\n' <<<"${medians[floor]}" | grep . | median)
  per_step=$(tr ' ' '\n' <<<"${medians[per-step]}" | grep . | median)
  echo "| $site | $(ms "$plugin") | $(ms "$floor") | $(ms "$per_step") | $(awk -v a="$plugin" -v b="$floor" 'BEGIN {printf "%.2f", a / b}') |"
done

echo
echo "| database | cycles | resident after the first tenth (KiB) | at the end (KiB) | growth per cycle (KiB) |"
echo "|---|---|---|---|---|"
for site in sqlite postgresql; do
  line=$(bench "$site" plugin "$memory_cycles")
  start=$(field rss_kb_after_tenth <<<"$line")
  end=$(field rss_kb_end <<<"$line")
  echo "| $site | $memory_cycles | $start | $end | $(awk -v s="$start" -v e="$end" -v n="$memory_cycles" \
    'BEGIN {printf "%.2f", (e - s) / (n * 0.9)}') |"
done

# Instructions of a payment: the difference between 60 and 20 cycles, so
# that loading and the first connections drop out.
if command -v valgrind >/dev/null; then
  echo
  echo "| database | instructions per payment (whole process) |"
  echo "|---|---|"
  for site in sqlite postgresql; do
    declare -A total=()
    for n in 20 60; do
      out=$work/callgrind.$site.$n
      cents=$(take_cents "$site" "$n")
      valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/payment_bench" "$work/$site" plugin "$n" \
        "$cents" >/dev/null 2>&1
      total[$n]=$(grep -m1 '^summary:' "$out" | awk '{print $2}')
    done
    echo "| $site | $(awk -v a="${total[60]}" -v b="${total[20]}" 'BEGIN {printf "%.2f M", (a - b) / 40 / 1e6}') |"
  done
fi
"$bin/telmar-site" check "$work/postgresql" >/dev/null
"$bin/telmar-site" check "$work/sqlite" >/dev/null
