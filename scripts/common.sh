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
