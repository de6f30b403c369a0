#!/usr/bin/env bash
# The viewer's page in a real browser: installs the page's npm packages from
# the lock file (when not installed yet), builds kinlume-view (unless KINLUME_BUILD_DIR names a build
# that has it), then drives Debian's chromium headless against
# `kinlume-view --simulate`. Skipped, with a message, where chromium cannot
# start. The screenshot lands in the build folder. Last line:
# "view: N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
totals_name=view
web=$root/tools/view/web
npm_install "$web"
use_build view "$root/build/view-test" kinlume-view
binary=$build/tools/kinlume-view
[ -x "$binary" ] || fail "no kinlume-view in $build"

KINLUME_VIEW_BINARY=$binary KINLUME_VIEW_WEB=$web KINLUME_VIEW_SCREENSHOT=$build/kinlume-view.png \
  timeout 300 node "$root/tests/tools/view/browser_test.mjs"
