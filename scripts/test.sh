#!/usr/bin/env bash
# The whole test suite from scratch: installs missing packages, then builds
# and tests a release build, an AddressSanitizer + UndefinedBehaviorSanitizer
# build and a ThreadSanitizer build, runs each fuzzer for a short fixed time,
# runs the benchmarks once, and builds the examples against the installed package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh

out=${KINLUME_TEST_DIR:-$root/build/test}
rm -rf "$out"
mkdir -p "$out"
jobs=$(nproc)
fuzz_seconds=${KINLUME_FUZZ_SECONDS:-20}
summary=()
total_passed=0
total_failed=0

run_suite() {  # name, extra cmake arguments...
  local name=$1; shift
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$out/$name" "$@" >"$out/$name.configure.log"
  cmake --build "$out/$name" -j "$jobs"
  echo "=== $name: tests"
  (cd "$out/$name" && ctest -j "$jobs" --output-on-failure --timeout 300) | tee "$out/$name.ctest.log"
  # "100% tests passed, 0 tests failed out of 210"
  local line failed all
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$out/$name.ctest.log" | tail -n 1)
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  total_passed=$((total_passed + all - failed))
  total_failed=$((total_failed + failed))
  summary+=("$name: $((all - failed)) passed, $failed failed")
}

run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$out/prefix"
run_suite asan -DCMAKE_BUILD_TYPE=Debug -DKINLUME_SANITIZER=address -DKINLUME_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINLUME_SANITIZER=thread -DKINLUME_BUILD_BENCHMARKS=OFF

if [ -d "$root/tests/fuzz" ] && [ -f "$root/tests/fuzz/CMakeLists.txt" ]; then
  echo "=== fuzzers: ${fuzz_seconds}s each under AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake -S "$root" -B "$out/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKINLUME_BUILD_FUZZERS=ON -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_BENCHMARKS=OFF \
    -DKINLUME_BUILD_TOOLS=OFF >"$out/fuzz.configure.log"
  cmake --build "$out/fuzz" -j "$jobs"
  for fuzzer in "$out"/fuzz/tests/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    corpus="$out/fuzz/corpus-$(basename "$fuzzer")"
    mkdir -p "$corpus"
    seeds="$root/tests/fuzz/seeds/$(basename "$fuzzer")"
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    echo "--- $(basename "$fuzzer")"
    "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" 2>"$out/$(basename "$fuzzer").log" \
      || { tail -n 60 "$out/$(basename "$fuzzer").log"; exit 1; }
    grep -E "^(stat::number_of_executed_units|Done)" "$out/$(basename "$fuzzer").log" || true
  done
  summary+=("fuzzers: no finding")
fi

if [ -d "$out/release/bench" ]; then
  echo "=== benchmarks (one short run each)"
  for bench in "$out"/release/bench/bench_*; do
    [ -x "$bench" ] || continue
    "$bench" --benchmark_min_time=0.05 --benchmark_color=false
  done
  summary+=("benchmarks: ran")
fi

echo "=== install and build the examples against the installed package"
cmake --install "$out/release" >/dev/null
if [ -f "$root/examples/CMakeLists.txt" ]; then
  cmake -S "$root/examples" -B "$out/examples" -DCMAKE_PREFIX_PATH="$out/prefix" >"$out/examples.configure.log"
  cmake --build "$out/examples" -j "$jobs"
  summary+=("examples: built against the installed package")
fi
PKG_CONFIG_PATH="$out/prefix/lib/pkgconfig" pkg-config --cflags --libs kinlume >/dev/null
summary+=("pkg-config: found")

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "tests: $total_passed passed, $total_failed failed"
