#!/usr/bin/env bash
# Opens the viewer on the simulated scene: installs what is missing, the
# page's npm packages from the lock file, builds kinlume-view and runs
# `kinlume-view --simulate` with any further options given here
# (for example --rigid-bodies 5 or --listen 127.0.0.1:9000). Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
bash "$root/scripts/deps.sh" viewer
npm_install "$root/tools/view/web"
echo "Building kinlume-view (log: $root/build/view.build.log) ..."
KINLUME_BUILD_DIR="" use_build view "$root/build/view" kinlume-view
exec "$build/tools/kinlume-view" --simulate "$@"
