#!/usr/bin/env bash
# The libFuzzer step: builds every fuzz target with clang (libFuzzer, ASan and UBSan; every library
# instrumented, not only the targets' own files) and runs each one briefly on its seed corpus through ctest.
#   scripts/fuzz.sh                      build-fuzz/, all cores
#   BUILD_DIR=... JOBS=2 scripts/fuzz.sh
# What a target finds stays in <build>/<folder>/<target>_corpus; a crash fails the step and leaves its
# input (crash-*) in the build folder, which `<target> <file>` replays.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build-fuzz}"
JOBS="${JOBS:-$(nproc)}"

# -O1 with line tables: quick to build, fast enough to fuzz, stack traces with file and line.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DBRELIN_FUZZ=ON -DBRELIN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target brelin_fuzzers
cd "$BUILD_DIR"
ctest -L fuzz -j "$JOBS" --output-on-failure
