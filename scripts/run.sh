#!/usr/bin/env bash
# Builds the tree and starts the local service (devserver) on free loopback ports; its JSON line names them.
# The application is started here too once it exists. Extra arguments go to devserver.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target devserver
exec "$build/devserver/devserver" --port "${BRELIN_PORT:-0}" "$@"
