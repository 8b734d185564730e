#!/usr/bin/env bash
# The fuzz targets alone: builds the ASan+UBSan+libFuzzer tree that CI's sanitizer step uses (build-asan/,
# or BUILD_DIR) and runs each target briefly on its seed corpus through ctest. Extra arguments go to ctest.
# What a target finds stays in <build>/<folder>/<target>_corpus; a crash fails the step and leaves its input
# (crash-*) in the target's build folder, which `<target> <file>` replays.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
. "$root/scripts/build-env.sh"

build=${BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc)}
CC=clang CXX=clang++ brelin_configure "$build" -DBRELIN_SANITIZE=address -DBRELIN_FUZZ=ON -DBRELIN_BENCH=OFF
cmake --build "$build" -j "$jobs" --target brelin_fuzzers
cd "$build"
brelin_loopback_only ctest -L fuzz -j "$jobs" --output-on-failure "$@"
