#!/usr/bin/env bash
# Builds the libFuzzer targets with Debian's clang 14 in build-fuzz/ (a
# configure of its own: -DTELMAR_FUZZ=ON builds them and nothing else) and
# runs each for a bounded time, starting from the seeds in tests/fuzz/corpus/.
# A crash, a sanitizer report or a failed check stops the run with a nonzero
# status and leaves the input that caused it in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [SECONDS]     (each target; default 20, or $FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${FUZZ_SECONDS:-20}}
build_dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -DTELMAR_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j2
mkdir -p "$build_dir/artifacts"
for target in card_data card_record sql_values gbk; do
  # New inputs go to a working corpus; the committed seeds stay as they are.
  work=$build_dir/corpus/$target
  mkdir -p "$work"
  echo "fuzzing $target for ${seconds}s"
  "$build_dir/bin/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/${target}-" "$work" "tests/fuzz/corpus/$target" 2>"$build_dir/$target.log" ||
    { tail -n 40 "$build_dir/$target.log"; echo "fuzz target $target failed; input in $build_dir/artifacts/" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build_dir/$target.log" || true
done
