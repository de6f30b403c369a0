#!/usr/bin/env bash
# The bridge's benchmark: builds kinlume-sim, kinlume-stream and kinlume-bridge
# in release mode, then runs bench/bridge_bench.py (1,000 studio frames per
# second with 20 rigid bodies through a mosquitto broker; the table on stdout).
#
#   bash scripts/bench_bridge.sh [seconds [rate [studio|bodies]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
configure_options=(-DKINLUME_BUILD_BRIDGE=ON)
KINLUME_BUILD_DIR="" use_build demo "${KINLUME_BENCH_DIR:-$root/build-bench-bridge}" kinlume-sim kinlume-stream kinlume-bridge
KINLUME_BUILD_DIR=$build /usr/bin/python3 "$root/bench/bridge_bench.py" "$@"
