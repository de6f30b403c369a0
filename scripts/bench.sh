#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them: the decode and facade
# micro-benchmarks, the arrival-time and the retimer's benchmarks (each printing its ratios and
# figures), then the end-to-end table, multicast included where the machine allows a private
# network namespace. The end-to-end table has the Python package's receivers where the package
# builds (NumPy, pybind11) and the C# package's where Mono is installed.
#
#   bash scripts/bench.sh            # full run, about 10 minutes
#   bash scripts/bench.sh --brief    # every benchmark once, briefly; figures not judged
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
brief=0
[ "${1:-}" = "--brief" ] && brief=1

# A shared library for the C# package; the tools for the Python package (its simulator).
configure_options=(-DBUILD_SHARED_LIBS=ON -DKINLUME_BUILD_BENCHMARKS=ON -DKINLUME_BUILD_PYTHON=AUTO -DKINLUME_BUILD_CSHARP=AUTO)
KINLUME_BUILD_DIR="" use_build demo "${KINLUME_BENCH_DIR:-$root/build-bench}" bench_decode bench_facade bench_arrival bench_retimer \
  e2e_bench kinlume_heap_counter
out=$build
targets=()
grep -q "^KINLUME_BUILDS_python:INTERNAL=ON" "$out/CMakeCache.txt" && targets+=(kinlume_python)
grep -q "^KINLUME_BUILDS_csharp:INTERNAL=ON" "$out/CMakeCache.txt" && command -v mono >/dev/null && targets+=(e2e_csharp_receiver)
[ ${#targets[@]} -eq 0 ] || cmake --build "$out" -j "$jobs" --target "${targets[@]}" >"$out.bindings.build.log"

# The receiver programs of the Python and C# packages, with the heap counter preloaded.
counter=$out/bench/libkinlume_heap_counter.so
if [[ " ${targets[*]} " == *" kinlume_python "* ]]; then
  export KINLUME_E2E_PYTHON="env LD_PRELOAD=$counter PYTHONPATH=$out/bindings/python /usr/bin/python3 $root/bench/e2e/python_receiver.py"
fi
if [[ " ${targets[*]} " == *" e2e_csharp_receiver "* ]]; then
  export KINLUME_E2E_CSHARP="env LD_PRELOAD=$counter MONO_PATH=$out/bindings/csharp LD_LIBRARY_PATH=$out mono $out/bench/CSharpReceiver.exe $counter"
fi

if [ "$brief" = 1 ]; then
  micro=(--benchmark_min_time=0.05 --benchmark_color=false)
  e2e=(--brief)
else
  micro=(--benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
         --benchmark_color=false)
  e2e=()
fi

for bench in bench_decode bench_facade bench_arrival bench_retimer; do
  echo "=== $bench"
  "$build/bench/$bench" "${micro[@]}"
done

echo "=== e2e_bench"
unicast_only=("$build/bench/e2e_bench" "${e2e[@]}")
in_netns_or unicast_only "$build/bench/e2e_bench" --multicast "${e2e[@]}"
