#!/usr/bin/env bash
# Sanitizer builds for CI: ASan+UBSan running the whole suite, then TSan running the labels where threads meet.
# Each tree lives in its own folder (build-asan/, build-tsan/ beside build/, or under SANITIZE_DIR) and leaves the
# benchmarks out: the plain build already keeps them compiling.
# SANITIZE=address or SANITIZE=thread runs only that one; extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

base=${SANITIZE_DIR:-$root}
jobs=$(nproc)
tsan_labels='media|tyxengine|oxem|devices|devserver|mtgrecords|mtgservice|mtglifecycle|mtgroles|mtgroster|mtglimits|mtgclassroom|quillo|recording|facade-threads|kitthreads|kitcontrol'

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
# A leak, undefined behaviour or data race fails the test that shows it, with its stack.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}

run_tree() {
  local kind=$1 dir=$2
  shift 2
  echo "sanitize: building $dir ($kind)"
  # -O1 with minimal debug information: much quicker to build than the default -O2 -g, still fast to run, and
  # the checkers' stacks keep their function names.
  cmake -S "$root" -B "$dir" -G Ninja -DBRELIN_SANITIZE="$kind" -DBRELIN_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -g1" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

what=${SANITIZE:-all}
if [ "$what" = all ] || [ "$what" = address ]; then
  run_tree address "$base/build-asan" "$@"
fi
if [ "$what" = all ] || [ "$what" = thread ]; then
  run_tree thread "$base/build-tsan" -L "$tsan_labels" "$@"
fi
