#!/usr/bin/env bash
# The sanitizer trees of CI, each in its own folder (build-asan/, build-tsan/ beside build/, or under
# SANITIZE_DIR), without the benchmarks (the plain build keeps them compiling):
#   address: clang with ASan, UBSan and libFuzzer's coverage: the whole suite but the two-application
#            scenario (label e2e), and the fuzz targets as real libFuzzer runs on their seed corpora (one tree);
#   thread:  TSan, built and run only for the labels where threads meet.
# SANITIZE=address or SANITIZE=thread runs only that one; extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
. "$root/scripts/build-env.sh"

base=${SANITIZE_DIR:-$root}
jobs=${JOBS:-$(nproc)}
tsan_labels='media;hostile;tyxengine;oxem;devices;devserver;mtgrecords;mtgservice;mtglifecycle;mtgroles;mtgroster;mtglimits;mtgclassroom;quillo;recording;facade-threads;kitthreads;kitcontrol'

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
# A leak, undefined behaviour or data race fails the test that shows it, with its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Tests that set suppressions of their own replace these.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1 suppressions=$root/cmake/tsan-libraries.supp}

what=${SANITIZE:-all}
if [ "$what" = all ] || [ "$what" = address ]; then
  echo "sanitize: building $base/build-asan (ASan, UBSan, libFuzzer)"
  CC=clang CXX=clang++ brelin_configure "$base/build-asan" -DBRELIN_SANITIZE=address -DBRELIN_FUZZ=ON \
    -DBRELIN_BENCH=OFF
  cmake --build "$base/build-asan" -j "$jobs"
  # The two-application scenario (label e2e: two whole applications with their web engines, peers, a devserver
  # restart and a recording, several minutes in the plain tree) is left to the plain suite: under ASan it
  # would take most of CI's time on its own. Its parts run here in their own labels.
  brelin_resource_spec "$base/build-asan/resources.json"
  (cd "$base/build-asan" && brelin_loopback_only ctest --output-on-failure -j "$jobs" \
    --resource-spec-file resources.json -LE '^e2e$' "$@")
fi
if [ "$what" = all ] || [ "$what" = thread ]; then
  echo "sanitize: building $base/build-tsan (TSan: $tsan_labels)"
  brelin_configure "$base/build-tsan" -DBRELIN_SANITIZE=thread -DBRELIN_BENCH=OFF "-DBRELIN_TEST_LABELS=$tsan_labels"
  cmake --build "$base/build-tsan" -j "$jobs"
  brelin_resource_spec "$base/build-tsan/resources.json"
  (cd "$base/build-tsan" && brelin_loopback_only ctest --output-on-failure -j "$jobs" \
    --resource-spec-file resources.json "$@")
fi
