#!/usr/bin/env bash
# The MATLAB/Octave package's benchmark (bindings/matlab/bench/bench_read.m):
# kinlume-sim streams the benchmarks' studio frame (20 rigid bodies, 4
# skeletons of 21 segments, 300 labeled markers) at 1,000 frames a second by
# unicast on loopback; read() takes it in blocks of about a second. Uses the
# build in $KINLUME_BUILD_DIR (with kinlume-sim and the MEX file), else
# build/dev. Arguments: [seconds] (default 10). Exits non-zero when a frame
# was lost.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
build=$(cd "${KINLUME_BUILD_DIR:-$root/build/dev}" && pwd) || fail "no build folder (cmake --preset dev, then build)"
cmake --build "$build" -j "$jobs" --target kinlume_matlab kinlume-sim >/dev/null
seconds=${1:-10}
log=$(mktemp)
trap 'kill "$sim" 2>/dev/null || true; rm -f "$log"' EXIT
"$build/tools/kinlume-sim" --unicast --command-port 0 --quiet --rate 1000 --rigid-bodies 20 --markers-per-body 6 \
  --skeletons 4 --skeleton-bodies 21 --marker-sets 4 --labeled-markers 300 --other-markers 100 >"$log" 2>&1 &
sim=$!
port=""
for _ in $(seq 100); do
  port=$(sed -nE 's/.*commands on 127\.0\.0\.1:([0-9]+).*/\1/p' "$log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$log"; exit 1; }
KINLUME_SIM_PORT=$port KINLUME_BENCH_SECONDS=$seconds octave-cli --no-gui --norc --no-history --no-window-system \
  --path "$build/bindings/matlab" "$root/bindings/matlab/bench/bench_read.m"
