#!/usr/bin/env bash
# The main job: builds kinlume-stream and streams a simulated tracking scene
# from a server that runs inside it, by unicast on loopback, for 15 seconds
# (Ctrl-C stops earlier). Extra arguments go to kinlume-stream, for example
#   bash scripts/demo.sh --seconds 60 --rigid-bodies 8 --record run.csv
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
echo "Kinlume demo: installing what is missing, building kinlume-stream, then streaming a simulated scene (kinlume-stream --simulate $*)"

build=${KINLUME_DEMO_DIR:-$root/build/demo}
mkdir -p "$build"
# Only what kinlume-stream builds with: a compiler, CMake, CLI11, nlohmann-json
# and zlib. The package manager's progress goes to a log, as the build's does.
bash "$root/scripts/deps.sh" demo >"$build.deps.log" 2>&1 || { cat "$build.deps.log"; exit 1; }
if grep -q "^Installing: " "$build.deps.log"; then echo "Installed $(sed -n 's/^Installing: //p' "$build.deps.log") (log: $build.deps.log)"; fi
echo "Building (log: $build.build.log) ..."
KINLUME_BUILD_DIR="" use_build demo "$build" kinlume-stream
exec "$build/tools/kinlume-stream" --simulate "$@"
