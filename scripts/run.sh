#!/usr/bin/env bash
# Installs what is missing, builds what it runs (the local service, devserver, and the application or the
# demo's programs; scripts/test.sh builds the rest), starts the service and then the application on the
# service's site page (without a display under an Xvfb of its own, pictures in <build>/demo-app/).
# A start with nothing changed since the last one skips the package check and the configure step.
# Ctrl-C ends the participants first (they leave their room), then the service.
#
# The service listens on DEVSERVER_PORT and the four ports after it (default 17800, below the system's
# range of ephemeral ports; 0 picks free ports) and signs room keys and media tickets with the key in
# <build>/devserver-state/media.key. Should it stop while the participants run, it is started again on the
# same ports with the same key, so they rejoin their room.
# At its first start it makes one ready meeting (meeting service, /api/v5.0/...) and prints its id and host
# password. Meetings and recordings (under recordings/) are kept in the devserver's data folder,
# DEVSERVER_DATA_DIR, default ~/.local/share/brelin/devserver (private to the user).
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/run.sh [--media-demo | --demo-engines | --demo-meeting | --demo-window] [--peers N]
       scripts/run.sh --help

Builds and starts the local service (devserver) with a ready meeting, then what the first argument names:
  (none)           the application on the service's site page (under an Xvfb of its own without a display)
  --media-demo     two media engines (mirova_participant) in one relay room
  --demo-engines   two collaboration engines (tyx_demo), one sharing its screen
  --demo-meeting   two meeting cores (dravon_peer), the host and a guest
  --demo-window    two video windows (tyx_videowall) in one room
  --peers N        also N meeting cores ("Peer 1"...) in the ready meeting with camera and tone
Ctrl-C ends the participants, then the service; a service that stops meanwhile is started again.
Environment: BUILD_DIR (default build/), DEVSERVER_PORT (default 17800; 0 picks free ports),
DEVSERVER_DATA_DIR (default ~/.local/share/brelin/devserver).
USAGE
}
# A question about the script is answered before anything is installed, built or started.
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck source=build-env.sh
. "$root/scripts/build-env.sh"

# --peers N (with the application, anywhere among the arguments): N meeting cores (dravon_peer) join the ready
# meeting as "Peer 1"... with the synthetic camera and microphone (a tone) open; their lines go to
# <build>/demo-peers/. Ctrl-C stops them first.
peers=0
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--peers" ]; then
    case "${2:-}" in
      '' | *[!0-9]*) echo "run.sh: --peers wants a number" >&2; exit 2 ;;
    esac
    peers=$2
    shift 2
  else
    args+=("$1")
    shift
  fi
done
set -- "${args[@]+"${args[@]}"}"
# Anything else is a mistyped option: it gets the usage, not a start of the application.
for arg in "$@"; do
  case "$arg" in
    --media-demo | --demo-engines | --demo-meeting | --demo-window) ;;
    *) echo "run.sh: unknown argument: $arg" >&2; usage >&2; exit 2 ;;
  esac
done

# What this start runs besides the service: the demo's programs, else the application when the tree has it.
case "${1:-}" in
  --media-demo) programs=(mirova_participant) ;;
  --demo-engines) programs=(tyx_demo) ;;
  --demo-meeting) programs=(dravon_peer) ;;
  --demo-window) programs=(tyx_videowall) ;;
  *) programs=(); [ -f "$root/brelinmac/CMakeLists.txt" ] && programs=(brelinmac) ;;
esac

# The packages are checked and the folder configured once, and again when the scripts that do it changed;
# a changed CMakeLists.txt makes the build configure itself again.
ready="$build/.run-ready"
if [ ! -f "$ready" ] || [ ! -f "$build/build.ninja" ] || [ "$root/scripts/install-deps.sh" -nt "$ready" ] ||
  [ "$root/scripts/build-env.sh" -nt "$ready" ]; then
  echo "run.sh: checking the Debian packages (the first start installs what is missing: a few minutes)"
  "$root/scripts/install-deps.sh"
  echo "run.sh: configuring the build folder $build"
  brelin_configure "$build"
  touch "$ready"
fi
[ "$peers" -gt 0 ] && programs+=(dravon_peer)
if [ ! -x "$build/devserver/devserver" ]; then
  echo "run.sh: building the service and ${programs[*]:-nothing else} for the first time (about 10 minutes on two" \
    "cores, 3 on eight; later starts rebuild only what changed)"
else
  echo "run.sh: building what changed"
fi
cmake --build "$build" -j "$(nproc)" --target devserver "${programs[@]}"

devserver="$build/devserver/devserver"
state="$build/devserver-state"
mkdir -p "$state"
chmod 700 "$state"
key_file="$state/media.key"
port=${DEVSERVER_PORT:-17800}
ports_file=$(mktemp)
server_status=$(mktemp)
server_pid=""
participants=()
xvfb_pid=""
stopping=0

# Background programs are waited for by polling, not by bash: a job that bash knew ended by a signal would
# have its "Killed ..." note printed into the terminal.
forget() { disown "$1" 2>/dev/null || true; }
# Waits up to $2 tenths of a second for process $1 to end; 1 when it is still there.
gone_within() {
  local i
  for i in $(seq 1 "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

# Arguments after the function's name go to the devserver (--ready-meeting TOPIC at the first start).
start_devserver() {
  : >"$ports_file"
  : >"$server_status"
  local lines=1
  [ $# -gt 0 ] && lines=2
  local update_key=()
  # The build tree's own update key signs the feed of the packages in <data dir>/updates/.
  [ -f "$build/update-key/update-private.pem" ] && update_key=(--update-key-file "$build/update-key/update-private.pem")
  # Its own session: a Ctrl-C in the terminal reaches the participants, not the service they leave through.
  # A small watcher waits for it and keeps how it ended (for the restart's message); the service's own
  # messages reach the terminal, the watcher's shell notes do not.
  local pid_file
  pid_file=$(mktemp)
  (
    setsid "$devserver" --port "$port" --media-key-file "$key_file" "${update_key[@]}" "$@" >"$ports_file" 2>&4 &
    echo $! >"$pid_file"
    wait $!
    echo $? >"$server_status"
  ) 4>&2 2>/dev/null &
  forget $!
  server_pid=""
  for _ in $(seq 1 50); do
    [ -s "$pid_file" ] && break
    sleep 0.1
  done
  server_pid=$(cat "$pid_file")
  rm -f "$pid_file"
  for _ in $(seq 1 100); do
    [ "$(wc -l <"$ports_file")" -ge "$lines" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$port" -gt 0 ] 2>/dev/null; then
    echo "run.sh: devserver did not start (is one of the ports $port to $((port + 4)) taken? set DEVSERVER_PORT)" >&2
  else
    echo "run.sh: devserver did not start" >&2
  fi
  return 1
}

# How the service ended, from its watcher: "was killed (KILL)", "ended with status 1".
server_end() {
  local code
  code=$(cat "$server_status" 2>/dev/null)
  if [ -z "$code" ]; then
    echo "ended"
  elif [ "$code" -gt 128 ] 2>/dev/null; then
    echo "was killed ($(kill -l "$((code - 128))" 2>/dev/null || echo "signal $((code - 128))"))"
  else
    echo "ended with status $code"
  fi
}

cleanup() {
  [ "$stopping" = 1 ] && return
  stopping=1
  # The participants leave first, while the service still answers them.
  for pid in "${participants[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${participants[@]}"; do
    gone_within "$pid" 100 || kill -KILL "$pid" 2>/dev/null || true
  done
  # An X server of our own goes after the windows on it.
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    gone_within "$xvfb_pid" 50 || true
  fi
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    gone_within "$server_pid" 100 || kill -KILL "$server_pid" 2>/dev/null || true
  fi
  rm -f "$ports_file" "$server_status"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

start_devserver --ready-meeting "Ready meeting" --ready-meeting-option handsUp=1 \
  --ready-meeting-option desktopSharing=1 --ready-meeting-option showMeetingInfo=1 \
  --ready-meeting-option mcChat=1 --ready-meeting-option syncMode=0,1 || exit 1
echo "devserver is serving on loopback: $(head -n1 "$ports_file")"
http_port=$(head -n1 "$ports_file" | sed -n 's/.*"http":\([0-9]*\).*/\1/p')
meeting=$(sed -n 2p "$ports_file")
meeting_id=$(echo "$meeting" | sed -n 's/.*"meetingId":\([0-9]*\).*/\1/p')
host_pwd=$(echo "$meeting" | sed -n 's/.*"hostPwd":"\([0-9]*\)".*/\1/p')
if [ -n "$meeting_id" ]; then
  echo "ready meeting: id $meeting_id, host password $host_pwd (the host joins with the user name \"host\")"
  link=$(curl -s -X POST -H 'Content-Type: application/json' \
    -d "{\"meetingId\":\"$meeting_id\",\"hostPwd\":\"$host_pwd\"}" \
    "http://127.0.0.1:$http_port/site/link" | sed -n 's/.*"link":"\([^"]*\)".*/\1/p')
  # The link carries no name: each application that follows it joins with the name it keeps (asked once).
  [ -n "$link" ] && echo "join link (24 h; give it to a running brelinmac): $link"
else
  echo "run.sh: no ready meeting: $meeting" >&2
fi

# An X server of our own for a machine without a display (DISPLAY is set to it).
own_xvfb() {
  local display_file
  display_file=$(mktemp)
  # Its own session: a Ctrl-C reaches the windows, which leave, and not the X server under them.
  setsid Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  forget "$xvfb_pid"
  for _ in $(seq 1 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
}

# Starts the N dravon_peer participants of --peers in the ready meeting. Each reads its commands from a pipe
# that a small feeder of its own writes: the join, then, once the meeting is ready, the synthetic camera and
# microphone (asked again every second until they are open: the camera permission may come a little later).
start_peers() {
  [ "$peers" -gt 0 ] || return 0
  [ -n "$meeting_id" ] || { echo "run.sh: no ready meeting for the peers" >&2; return 0; }
  local dir="$build/demo-peers" i
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 700 "$dir"
  for i in $(seq 1 "$peers"); do
    local in="$dir/peer$i.in" out="$dir/peer$i.jsonl"
    mkfifo "$in"
    : >"$out"
    # Its own session: a Ctrl-C reaches run.sh, which stops the peers first and in order.
    OVRTC_REAL_DEVICES=0 setsid "$build/mtgengine/tools/dravon_peer" --site-key demo \
      --server "http://127.0.0.1:$http_port" --stay <"$in" >"$out" 2>"$dir/peer$i.err" &
    participants+=($!)
    forget $!
    (
      exec 3>"$in"
      echo "{\"op\":\"join\",\"meetingId\":$meeting_id,\"displayName\":\"Peer $i\",\"userName\":\"peer$i\"}" >&3
      for _ in $(seq 1 120); do grep -q '"ev":"meetingReady"' "$out" && break; sleep 0.5; done
      echo '{"op":"selectRecord","deviceId":"synthetic-mic-0"}' >&3
      echo '{"op":"selectCamera","deviceId":"synthetic-camera-0","sourceId":"cam","name":"Camera"}' >&3
      opened() { grep -Eq "\"call\":\"$1\",\"op\":\"media\",\"ret\":(0|10002)[,}]" "$out"; }
      for _ in $(seq 1 60); do
        opened openAudio || echo '{"op":"media","call":"openAudio"}' >&3
        opened openVideo || echo '{"op":"media","call":"openVideo","sourceId":"cam","profile":4}' >&3
        sleep 1
        opened openAudio && opened openVideo && break
      done
    ) </dev/null >/dev/null 2>&1 &
  done
  echo "run.sh: $peers peers (\"Peer 1\"...) join the ready meeting with camera and tone; their lines in $dir/"
}

# Waits for the participants; a service that stopped meanwhile comes back on its ports with its key.
supervise() {
  while :; do
    local alive=0
    for pid in "${participants[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 1 ] || return 0
    if ! kill -0 "$server_pid" 2>/dev/null && [ "$stopping" = 0 ]; then
      sleep 0.2  # its watcher writes how it ended
      echo "run.sh: the devserver $(server_end); starting it again on the same ports (the participants rejoin)"
      start_devserver || return 1
    fi
    sleep 1
  done
}

if [ "${1:-}" = "--media-demo" ]; then
  # Two engines in one relay room, each publishing the synthetic camera and tone and subscribing to the other;
  # each joins through the web side, which hands out the media ticket the relay asks for.
  "$build/mirova/mirova_participant" --join "http://127.0.0.1:$http_port" --room-name demo --uid 1 --publish --subscribe &
  participants+=($!)
  forget $!
  "$build/mirova/mirova_participant" --join "http://127.0.0.1:$http_port" --room-name demo --uid 2 --publish --subscribe --tone 4000 &
  participants+=($!)
  forget $!
  supervise
elif [ "${1:-}" = "--demo-engines" ]; then
  # Two whole collaboration engines: each joins through the collaboration service, publishes its synthetic
  # camera and microphone and prints the other's frame numbers and audio level; each line names its
  # participant ("who"). Ann also shares her screen (the X display when there is one, else the synthetic
  # screen); Ben prints the share's frames ("shareFrame"). After the service restarts they rejoin by themselves.
  # The frame numbers are read from the synthetic camera's pattern: keep the machine's own devices out.
  export OVRTC_REAL_DEVICES=0
  for who in 1:Ann:--share 2:Ben:; do
    uid=${who%%:*}; rest=${who#*:}; name=${rest%%:*}; extra=${rest#*:}
    # The engine's own log lines (standard error) get the name too; the prefixing outlives a Ctrl-C so the
    # lines of the leave still show.
    "$build/tyxengine/tools/tyx_demo" --service "http://127.0.0.1:$http_port" --room-name demo \
      --uid "$uid" --name "$name" $extra 2> >(trap '' INT; exec sed -u "s/^/$name: /" >&2) &
    participants+=($!)
    forget $!
  done
  supervise
elif [ "${1:-}" = "--demo-meeting" ]; then
  # Two meeting cores (dravon_peer) join the ready meeting through the meeting service: the host (user name
  # "host") and a guest. Each prints its events as JSON lines, prefixed with its name.
  [ -n "$meeting_id" ] || { echo "run.sh: no ready meeting to join" >&2; exit 1; }
  export OVRTC_REAL_DEVICES=0
  for who in host:Hanna guest:Gil; do
    user=${who%%:*}; name=${who#*:}
    "$build/mtgengine/tools/dravon_peer" --site-key demo --server "http://127.0.0.1:$http_port" --stay \
      --run "{\"op\":\"join\",\"meetingId\":$meeting_id,\"displayName\":\"$name\",\"userName\":\"$user\"}" \
      < /dev/null > >(trap '' INT; exec sed -u "s/^/$name: /") 2> >(trap '' INT; exec sed -u "s/^/$name: /" >&2) &
    participants+=($!)
    forget $!
  done
  supervise
elif [ "${1:-}" = "--demo-window" ]; then
  # Two windows (tyx_videowall --join, each one collaboration engine through its object facade) in one room:
  # each shows its own camera and the other's. Without a display they run under an Xvfb of their own and
  # write a picture of each window every 2 s into <build>/demo-window/.
  export OVRTC_REAL_DEVICES=0
  shots=()
  if [ -z "${DISPLAY:-}" ]; then
    own_xvfb
    mkdir -p "$build/demo-window"
    echo "run.sh: no display; the windows run under Xvfb on $DISPLAY, pictures in $build/demo-window/"
  fi
  export QT_QPA_PLATFORM=xcb
  x=0
  for who in 1:Ann:1000000 2:Ben:2000000; do
    uid=${who%%:*}; rest=${who#*:}; name=${rest%%:*}; base=${rest#*:}
    [ -d "$build/demo-window" ] && shots=(--screenshot "$build/demo-window/$name.png" --after-ms 2000 --stay)
    "$build/tyxengine/tools/tyx_videowall" --join "http://127.0.0.1:$http_port" --room demo-window --name "$name" \
      --uid "$uid" --number-base "$base" --position "$x,0" --window 780x460 "${shots[@]}" \
      2> >(trap '' INT; exec sed -u "s/^/$name: /" >&2) &
    participants+=($!)
    forget $!
    x=$((x + 800))
  done
  supervise
elif [ -x "$build/brelinmac/brelinmac" ]; then
  # The application on the devserver's site page, which has the ready meeting's number filled in: "Join"
  # joins it. Without a display it runs under an Xvfb of its own and a picture of the screen is written
  # every 2 s to <build>/demo-app/screen.png (the path is said once; the picture's own events go to
  # <build>/demo-app/events.jsonl, not to the terminal).
  start_peers
  app=("$build/brelinmac/brelinmac" --site "http://127.0.0.1:$http_port")
  if [ -z "${DISPLAY:-}" ]; then
    own_xvfb
    mkdir -p "$build/demo-app"
    echo "run.sh: no display: the application runs under Xvfb ($DISPLAY); its screen, every 2 s: $build/demo-app/screen.png"
    export QT_QPA_PLATFORM=xcb
    shot="{\"cmd\":\"shot\",\"path\":\"$build/demo-app/screen.png\"}"
    # The feeder ends quietly once the application is gone (no "write error" at Ctrl-C).
    (trap '' INT; while sleep 2; do echo "$shot" 2>/dev/null || exit 0; done) |
      "${app[@]}" --automation >"$build/demo-app/events.jsonl" &
  else
    "${app[@]}" &
  fi
  participants+=($!)
  forget $!
  supervise
else
  echo "The application is not built yet; the local service runs until Ctrl-C."
  start_peers
  if [ "${#participants[@]}" -gt 0 ]; then
    supervise
  else
    while kill -0 "$server_pid" 2>/dev/null; do sleep 1; done
    echo "run.sh: the devserver $(server_end)"
  fi
fi
