#!/usr/bin/env bash
# The bridge's benchmark: builds kinlume-sim, kinlume-stream and kinlume-bridge
# in release mode, then runs bench/bridge_bench.py (1,000 studio frames per
# second with 20 rigid bodies through a mosquitto broker; the table on stdout).
#
#   bash scripts/bench_bridge.sh [seconds [rate [studio|bodies]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KINLUME_BENCH_DIR:-$root/build-bench-bridge}
mkdir -p "$out"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_BENCHMARKS=OFF \
  >"$out/configure.log"
cmake --build "$out" -j "${KINLUME_JOBS:-4}" --target kinlume-sim kinlume-stream kinlume-bridge >"$out/build.log"
KINLUME_BUILD_DIR=$out /usr/bin/python3 "$root/bench/bridge_bench.py" "$@"
