#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through ctest.
# Extra arguments go to ctest (for example: scripts/test.sh -L oxem).
# BUILD_DIR picks the build folder (default build/); JOBS the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
. "$root/scripts/build-env.sh"

build=${BUILD_DIR:-$root/build}
jobs=${JOBS:-$(nproc)}
brelin_configure "$build"
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
cd "$build"
brelin_resource_spec "$build/resources.json"
brelin_loopback_only ctest --output-on-failure -j "$jobs" --resource-spec-file "$build/resources.json" "$@"
