# Shared by the scripts: paths, build settings and the ccache setup. Sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BW_BUILD_DIR:-$ROOT/build}"
FUZZ_BUILD_DIR="${BW_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SANITIZE_BUILD_DIR="${BW_SANITIZE_BUILD_DIR:-$ROOT/build-sanitize}"
JOBS="${BW_JOBS:-$(nproc)}"

# ccache can reuse objects built against precompiled headers only with these relaxations.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_BASEDIR="$ROOT"
# Worktrees and clean clones of the same commit share objects: the build folder is left out of the
# hash (only debug info names it), and the cache holds the plain, sanitized, fuzz and Windows builds.
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"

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

# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer in build-sanitize/ and
# runs the ctest suite there: a test that touches freed memory, leaks (a coroutine frame left
# waiting forever is a leak) or hits undefined behaviour fails. The one Debug build of the tests.
sanitized_suite() {
  configure "$SANITIZE_BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DBW_SANITIZE=ON
  cmake --build "$SANITIZE_BUILD_DIR" -j "$JOBS"
  # A failure aborts its test at once, with the stack of where it happened.
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan-suppressions.txt:print_suppressions=0" \
    ctest --test-dir "$SANITIZE_BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 900
}
