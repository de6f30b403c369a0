# What Kinlume's scripts share; sourced, never run:
#   root=$(cd "$(dirname "$0")/.." && pwd); . "$root/scripts/lib.sh"
# A script that ends with a totals line ("python: N passed, N failed") sets
# totals_name first, so that fail() prints a failed total too.

# One parallelism for every build and test run: the machine's processors
# unless KINLUME_JOBS says otherwise.
jobs=${KINLUME_JOBS:-$(nproc)}

# fail MESSAGE: says what failed (and a failed total), then exits 1.
fail() {
  echo "$(basename "$0"): $*" >&2
  [ -z "${totals_name:-}" ] || echo "$totals_name: 0 passed, 1 failed"
  exit 1
}

# is_root: whether this script may install packages itself.
is_root() { [ "$(id -u)" -eq 0 ]; }

# npm_install DIR: the packages of DIR's committed lock file, installed
# unless an install at least as new as the lock is there already. npm ci
# empties node_modules first: a build reading it at the same moment would
# fail, so it runs only when needed.
npm_install() {
  local dir=$1
  if [ ! -f "$dir/node_modules/.package-lock.json" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in $dir"
  fi
}

# use_build PRESET FOLDER TARGET...: sets build to KINLUME_BUILD_DIR when
# that names a build, else configures FOLDER with the preset and builds the
# targets there (logs beside it: FOLDER.configure.log, FOLDER.build.log).
use_build() {
  local preset=$1 folder=$2
  shift 2
  if [ -n "${KINLUME_BUILD_DIR:-}" ]; then
    build=$(cd "$KINLUME_BUILD_DIR" && pwd) || fail "no build folder $KINLUME_BUILD_DIR"
    return
  fi
  mkdir -p "$(dirname "$folder")"
  cmake -S "$root" --preset "$preset" -B "$folder" "${configure_options[@]}" >"$folder.configure.log" 2>&1 \
    || { tail -n 30 "$folder.configure.log" >&2; fail "configuring $folder failed (log: $folder.configure.log)"; }
  cmake --build "$folder" -j "$jobs" --target "$@" >"$folder.build.log" 2>&1 \
    || { tail -n 40 "$folder.build.log" >&2; fail "building $* failed (log: $folder.build.log)"; }
  build=$(cd "$folder" && pwd)
}
configure_options=()

# in_netns_or FALLBACK_ARRAY COMMAND...: COMMAND inside a private network
# namespace whose loopback carries multicast; where the machine allows none
# (exit code 77), the command named by the array FALLBACK_ARRAY instead (an
# empty array: none, and the status stays 77). Returns the status of what ran.
in_netns_or() {
  local -n fallback_command=$1
  shift
  local status=0
  bash "$root/tests/support/run_in_netns.sh" "$@" || status=$?
  if [ "$status" -eq 77 ] && [ ${#fallback_command[@]} -gt 0 ]; then
    echo "(no private network namespace here: ${fallback_command[0]##*/} runs without one)"
    status=0
    "${fallback_command[@]}" || status=$?
  fi
  return "$status"
}
