#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through ctest.
# Extra arguments go to ctest (for example: scripts/test.sh -L oxem).
# BUILD_DIR picks the build folder (default build/); BRELIN_SANITIZE=address|thread makes a sanitizer build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BUILD_DIR:-$root/build}
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DBRELIN_SANITIZE="${BRELIN_SANITIZE:-}" >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$build"
set +e
ctest --output-on-failure -j "$jobs" "$@"
rc=$?
exit $rc
