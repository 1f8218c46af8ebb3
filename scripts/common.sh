# Shared by the scripts: paths, build settings and the ccache setup. Sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BW_BUILD_DIR:-$ROOT/build}"
FUZZ_BUILD_DIR="${BW_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${BW_JOBS:-$(nproc)}"

# ccache can reuse objects built against precompiled headers only with these relaxations.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_BASEDIR="$ROOT"

configure() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
}

# The port of the build's API host when it is this machine's loopback (the local default runs the
# service double there); empty otherwise.
local_service_port() {
  local host
  host="$(sed -n 's/^BW_API_HOST:STRING=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null)"
  host="${host:-http://127.0.0.1:8787}"
  if [[ "$host" =~ ^http://(127\.0\.0\.1|localhost):([0-9]+)/?$ ]]; then
    echo "${BASH_REMATCH[2]}"
  fi
}
