#!/usr/bin/env bash
# Opens the viewer on the simulated scene: installs what is missing, the
# page's npm packages from the lock file, builds kinlume-view and runs
# `kinlume-view --simulate` with any further options given here
# (for example --rigid-bodies 5 or --listen 127.0.0.1:9000). Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh viewer
(cd tools/view/web && npm ci --no-audit --no-fund --loglevel=error)
# Only the viewer: the tests, benchmarks and Python package need packages of their own.
cmake -S . -B build/view -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_BENCHMARKS=OFF \
  -DKINLUME_BUILD_FUZZERS=OFF -DKINLUME_BUILD_PYTHON=OFF >/dev/null
cmake --build build/view -j "${KINLUME_JOBS:-4}" --target kinlume-view
exec build/view/tools/kinlume-view --simulate "$@"
