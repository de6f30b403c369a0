#!/usr/bin/env bash
# The viewer's page in a real browser: installs the page's npm packages from
# the lock file (when not installed yet), builds kinlume-view (unless KINLUME_BUILD_DIR names a build
# that has it), then drives Debian's chromium headless against
# `kinlume-view --simulate`. Skipped, with a message, where chromium cannot
# start. The screenshot lands in the build folder. Last line:
# "view: N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
web=$root/tools/view/web

fail() {
  echo "test_view: $*" >&2
  echo "view: 0 passed, 1 failed"
  exit 1
}

# npm ci empties node_modules first; a build reading it at the same time
# would fail, so install only when the lock file is newer than the install.
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in tools/view/web"
fi

if [ -n "${KINLUME_BUILD_DIR:-}" ]; then
  build=$KINLUME_BUILD_DIR
else
  build=$root/build/view-test
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 \
    || fail "cmake configure failed (see $build.configure.log)"
  cmake --build "$build" -j "${KINLUME_JOBS:-4}" --target kinlume-view >"$build.build.log" 2>&1 \
    || fail "building kinlume-view failed (see $build.build.log)"
fi
binary=$build/tools/kinlume-view
[ -x "$binary" ] || fail "no kinlume-view in $build"

KINLUME_VIEW_BINARY=$binary KINLUME_VIEW_WEB=$web KINLUME_VIEW_SCREENSHOT=$build/kinlume-view.png \
  timeout 300 node "$root/tests/tools/view/browser_test.mjs"
