#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service (devserver) and, once it exists, the application.
# Stops the service again on Ctrl-C.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)"

devserver="$build/devserver/devserver"
ports_file=$(mktemp)
"$devserver" --port 0 >"$ports_file" &
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$ports_file"
}
trap cleanup EXIT INT TERM

for _ in $(seq 1 100); do
  [ -s "$ports_file" ] && break
  sleep 0.1
done
if ! [ -s "$ports_file" ]; then
  echo "run.sh: devserver did not start" >&2
  exit 1
fi
echo "devserver is serving on loopback: $(head -n1 "$ports_file")"

if [ "${1:-}" = "--media-demo" ]; then
  # Two engines in one relay room, each publishing the synthetic camera and tone and subscribing to the other;
  # each joins through the web side, which hands out the media ticket the relay asks for.
  http_port=$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' "$ports_file")
  "$build/mirova/mirova_participant" --join "http://127.0.0.1:$http_port" --room-name demo --uid 1 --publish --subscribe &
  "$build/mirova/mirova_participant" --join "http://127.0.0.1:$http_port" --room-name demo --uid 2 --publish --subscribe --tone 4000 &
  wait
elif [ "${1:-}" = "--demo-engines" ]; then
  # Two whole collaboration engines: each joins through the collaboration service, publishes its synthetic
  # camera and microphone and prints the other's frame numbers and audio level. Ann also shares her screen
  # (the X display when there is one, else the synthetic screen); Ben prints the share's frames ("shareFrame").
  http_port=$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' "$ports_file")
  # The frame numbers are read from the synthetic camera's pattern: keep the machine's own devices out.
  export OVRTC_REAL_DEVICES=0
  "$build/tyxengine/tools/tyx_demo" --service "http://127.0.0.1:$http_port" --room-name demo --uid 1 --name Ann --share &
  "$build/tyxengine/tools/tyx_demo" --service "http://127.0.0.1:$http_port" --room-name demo --uid 2 --name Ben &
  wait
elif [ -x "$build/brelinmac/brelinmac" ]; then
  "$build/brelinmac/brelinmac" "$@"
else
  echo "The application is not built yet; the local service runs until Ctrl-C."
  wait "$server_pid"
fi
