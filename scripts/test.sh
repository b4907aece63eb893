#!/usr/bin/env bash
# Installs what is missing, checks the format, builds, and runs every test: once on a plain
# build and once on a build under AddressSanitizer and UndefinedBehaviorSanitizer
# (the slow groups labelled plain-pass or sanitizer-pass run in that pass only);
# then runs the fuzz targets (clang, libFuzzer) for a bounded time each; last
# builds the Debian packages and installs, uses and purges them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/build.sh
(cd build && ctest --output-on-failure -j"$(nproc)" -LE sanitizer-pass)
BUILD_DIR=build-asan scripts/build.sh -DTELMAR_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j"$(nproc)" -LE plain-pass)
scripts/fuzz.sh
tests/packaging/run.sh
