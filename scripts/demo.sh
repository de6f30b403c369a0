#!/usr/bin/env bash
# The main job: builds kinlume-stream and streams a simulated tracking scene
# from a server that runs inside it, by unicast on loopback, for 15 seconds
# (Ctrl-C stops earlier). Extra arguments go to kinlume-stream, for example
#   bash scripts/demo.sh --seconds 60 --rigid-bodies 8 --record run.csv
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
echo "Kinlume demo: installing what is missing, building kinlume-stream, then streaming a simulated scene (kinlume-stream --simulate $*)"

# Only what kinlume-stream builds with: a compiler, CMake, CLI11 and nlohmann-json.
bash scripts/deps.sh demo || exit 1

build=${KINLUME_DEMO_DIR:-$root/build/demo}
jobs=${KINLUME_JOBS:-$(nproc)}
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_BENCHMARKS=OFF -DKINLUME_BUILD_FUZZERS=OFF \
  -DKINLUME_BUILD_VIEWER=OFF -DKINLUME_BUILD_PYTHON=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
echo "Building (log: $build/build.log) ..."
cmake --build "$build" -j "$jobs" --target kinlume-stream >"$build/build.log" 2>&1 \
  || { tail -n 60 "$build/build.log"; exit 1; }
exec "$build/tools/kinlume-stream" --simulate "$@"
