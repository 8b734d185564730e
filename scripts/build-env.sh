# Sourced by the scripts that build and test, after they set `root` to the top of the tree.
#   brelin_configure DIR [cmake args...]   configures a build folder (Ninja, -O1, no debug information)
#   brelin_loopback_only COMMAND...        runs a command where only the loopback interface exists
# One configuration per folder, so that run.sh, test.sh and CI share the compiler cache. The plain tree is
# optimised without debug information: quick to build, fast enough to run; a developer who wants a debugger
# configures a folder of their own.

# The compiler cache hits across folders of one machine (a fresh clone reuses what an earlier build compiled):
# paths under the tree are made relative, and the folder the compiler runs in is not part of the key.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1
# Four trees of a few hundred megabytes each; ccache's own default of 5 GB would evict one with the next.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

brelin_configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1" -DCMAKE_CXX_FLAGS_RELEASE="-O1" "$@" >/dev/null
}

# Writes a ctest resource file (ctest --resource-spec-file) that gives the tests seven tenths of the memory the
# machine has free now, in slots of 64 MiB (the unit of brelin_add_test's MEMORY), and never less than the 4 GiB
# the heaviest case asks for: cases that start whole applications then share the memory, not just the cores.
brelin_resource_spec() {
  local file=$1 free_kib slots
  free_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || true)
  slots=$(( ${free_kib:-0} * 7 / 10 / 1024 / 64 ))
  [ "$slots" -ge 64 ] || slots=64
  printf '{"version":{"major":1,"minor":0},"local":[{"memory":[{"id":"0","slots":%d}]}]}\n' "$slots" >"$file"
}

# Tests talk to loopback only. As root the command runs in a network namespace of its own with only the
# loopback interface up, so nothing can reach another address even by mistake; elsewhere it runs as it is.
brelin_loopback_only() {
  if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
    unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    echo "note: no network namespace of its own here; the tests run in the machine's network" >&2
    "$@"
  fi
}
