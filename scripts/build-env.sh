# Sourced by the scripts that build: one configuration of each build folder, so that run.sh, test.sh and CI share
# the compiler cache. Defines brelin_configure DIR [cmake args...].
# The plain tree is optimised without debug information (-O1): quick to build, fast enough to run; a developer
# who wants a debugger configures a folder of their own.

# The compiler cache hits across folders of one machine (a fresh clone reuses what an earlier build compiled):
# paths under the tree are made relative.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR=1

brelin_configure() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O1" -DCMAKE_CXX_FLAGS_RELEASE="-O1" "$@" >/dev/null
}
