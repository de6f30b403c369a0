#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: the decode and facade
# micro-benchmarks and the arrival-time benchmark (each printing its ratios), then the end-to-end table,
# multicast included where the machine allows a private network namespace.
#
#   bash scripts/bench.sh            # full run, about 5 minutes
#   bash scripts/bench.sh --brief    # every benchmark once, briefly; figures not judged
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${KINLUME_BENCH_DIR:-$root/build-bench}
jobs=${KINLUME_JOBS:-4}
brief=0
[ "${1:-}" = "--brief" ] && brief=1

mkdir -p "$out"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_TOOLS=OFF \
  >"$out/configure.log"
cmake --build "$out" -j "$jobs" --target bench_decode bench_facade bench_arrival e2e_bench >"$out/build.log"

if [ "$brief" = 1 ]; then
  micro=(--benchmark_min_time=0.05 --benchmark_color=false)
  e2e=(--brief)
else
  micro=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
         --benchmark_color=false)
  e2e=()
fi

echo "=== bench_decode"
"$out/bench/bench_decode" "${micro[@]}"
echo "=== bench_facade"
"$out/bench/bench_facade" "${micro[@]}"

echo "=== bench_arrival"
"$out/bench/bench_arrival" "${micro[@]}"

echo "=== e2e_bench"
status=0
bash "$root/tests/support/run_in_netns.sh" "$out/bench/e2e_bench" --multicast "${e2e[@]}" || status=$?
if [ "$status" = 77 ]; then
  echo "(no private network namespace here: unicast only)"
  "$out/bench/e2e_bench" "${e2e[@]}"
elif [ "$status" != 0 ]; then
  exit "$status"
fi
