#!/usr/bin/env bash
# Runs the plain suite several times on two cores with a CPU hog beside it, as a busy two-core machine would:
# a test that fails here waits for a duration instead of an event.
#   scripts/load-test.sh                 three runs on cores 0 and 1, stress-ng --cpu 4 on the same cores
#   RUNS=1 CORES=6,7 HOG=4 scripts/load-test.sh -L oxem
#   HOG_CORES=2-7 HOG=6 scripts/load-test.sh   the hog on the other cores instead (busy neighbours)
# Extra arguments go to ctest. Builds build/ first (scripts/test.sh's tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
. "$root/scripts/build-env.sh"

build=${BUILD_DIR:-$root/build}
runs=${RUNS:-3}
cores=${CORES:-0,1}
hog=${HOG:-4}
hog_cores=${HOG_CORES:-$cores}
brelin_configure "$build"
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
taskset -c "$hog_cores" stress-ng --cpu "$hog" --quiet &
hog_pid=$!
trap 'kill "$hog_pid" 2>/dev/null || true' EXIT
failed=0
cd "$build"
for run in $(seq 1 "$runs"); do
  echo "load-test: run $run of $runs on cores $cores beside stress-ng --cpu $hog on cores $hog_cores ($(date -u +%H:%M), load $(cut -d' ' -f1 /proc/loadavg))"
  start=$(date +%s)
  brelin_resource_spec resources.json
  if ! brelin_loopback_only taskset -c "$cores" ctest --output-on-failure -j 2 --resource-spec-file resources.json \
    "$@"; then
    failed=$((failed + 1))
  fi
  echo "load-test: run $run took $(( $(date +%s) - start )) s (load $(cut -d' ' -f1 /proc/loadavg))"
done
echo "load-test: $failed of $runs runs had failures"
[ "$failed" = 0 ]
