#!/usr/bin/env bash
# The whole test suite from scratch: installs missing packages, then
# - release: g++, Release, shared library, -Werror, tests, benchmarks and
#   tools; its symbol table, install, Debian package, and the examples built
#   against the extracted package (find_package and pkg-config);
# - asan: clang++, AddressSanitizer + UndefinedBehaviorSanitizer, -Werror,
#   tests and the fuzzers, each run for a short fixed time;
# - tsan: g++, ThreadSanitizer, -Werror, tests;
# - libcxx: clang++ with libc++ (-stdlib=libc++), library, facade and tools;
# - windows: the MinGW-w64 cross-build (shared library, -Werror, tests and
#   tools), its tests and the tools under Wine, the ZIP package and a program
#   outside the tree built against it; skipped where Wine cannot start;
# - consumer: a project that adds Kinlume with add_subdirectory;
# - the Python and viewer suites, when their scripts exist.
# Every part runs even when an earlier one fails; the last line gives the
# totals, and the exit status is non-zero when anything failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/deps.sh tests || exit 1
# The MCAP recordings' check reads them with @mcap/core, from its committed lock file.
(cd tests/tools/formats/mcap && npm ci --no-audit --no-fund --loglevel=error) || exit 1
# The viewer's page embeds three.js and uPlot from here when its build is
# configured, so they come first, from the committed lock file.
(cd tools/view/web && npm ci --no-audit --no-fund --loglevel=error) || exit 1
# The bridge's Foxglove test client, likewise before the builds.
(cd tests/tools/bridge/foxglove && npm ci --no-audit --no-fund --loglevel=error) || exit 1

out=${KINLUME_TEST_DIR:-$root/build/test}
rm -rf "$out"
mkdir -p "$out"
jobs=${KINLUME_JOBS:-$(nproc)}
fuzz_seconds=${KINLUME_FUZZ_SECONDS:-20}
summary=()
total_passed=0
total_failed=0
started=$SECONDS

count() {  # name passed failed [note]
  total_passed=$((total_passed + $2))
  total_failed=$((total_failed + $3))
  summary+=("$1: $2 passed, $3 failed${4:+ ($4)}")
}

build() {  # name, cmake arguments...: configure and build $out/name; logs in $out
  local name=$1; shift
  echo "=== $name: configure and build"
  cmake -S "$root" -B "$out/$name" "$@" >"$out/$name.configure.log" 2>&1 \
    || { tail -n 40 "$out/$name.configure.log"; return 1; }
  cmake --build "$out/$name" -j "$jobs" >"$out/$name.build.log" 2>&1 \
    || { grep -E -B2 -A12 "error|warning" "$out/$name.build.log" | head -n 120; return 1; }
}

run_ctest() {  # name [environment assignments...]
  local name=$1; shift
  echo "=== $name: tests"
  # A test that fails is run once more before it counts as failed: a few
  # timing-bound tests (a poll reply on a loaded machine) can lose a race on
  # a machine shared with a parallel build; a fault fails both runs. Every
  # first failure stays in the log ("Failed" lines before the summary).
  (cd "$out/$name" && env "$@" ctest -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2) | tee "$out/$name.ctest.log"
  # "100% tests passed, 0 tests failed out of 210"
  local line failed all
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$out/$name.ctest.log" | tail -n 1)
  if [ -z "$line" ]; then
    count "$name" 0 1 "ctest gave no result"
    return
  fi
  read -r failed all < <(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$line")
  count "$name" $((all - failed)) "$failed"
}

check() {  # name command...: one pass or failure; output in $out/name.log, shown on failure
  local name=$1; shift
  echo "=== $name"
  if "$@" >"$out/$name.log" 2>&1; then
    tail -n 1 "$out/$name.log"
    count "$name" 1 0
  else
    tail -n 40 "$out/$name.log"
    count "$name" 0 1
  fi
}

run_extra() {  # name script: a suite of its own that ends with "name: N passed, N failed"
  local name=$1 script=$2
  [ -f "$root/$script" ] || return 0
  echo "=== $name: $script"
  # The release build has every program these suites drive.
  KINLUME_TEST_DIR="$out/$name" KINLUME_BUILD_DIR="$out/release" bash "$root/$script" 2>&1 | tee "$out/$name.log"
  local status=${PIPESTATUS[0]} line passed failed
  line=$(grep -E "^$name: [0-9]+ passed, [0-9]+ failed$" "$out/$name.log" | tail -n 1)
  if [ -z "$line" ]; then
    count "$name" 0 1 "$script printed no totals, exit status $status"
    return
  fi
  read -r passed failed < <(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/' <<<"$line")
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    count "$name" "$passed" 1 "exit status $status"
  else
    count "$name" "$passed" "$failed"
  fi
}

run_benchmarks() {  # one short run of each
  local bench ran=0
  for bench in "$out"/release/bench/bench_*; do
    [ -x "$bench" ] || continue
    "$bench" --benchmark_min_time=0.05 --benchmark_color=false || return 1
    ran=$((ran + 1))
  done
  [ "$ran" -gt 0 ] || return 1
  # The end-to-end benchmark once, briefly: multicast in a private namespace
  # where the machine allows one, else unicast only. Figures are not judged.
  local e2e="$out/release/bench/e2e_bench" status=0
  bash "$root/tests/support/run_in_netns.sh" "$e2e" --brief --multicast >"$out/e2e_bench.log" 2>&1 || status=$?
  if [ "$status" = 77 ]; then
    status=0
    "$e2e" --brief >"$out/e2e_bench.log" 2>&1 || status=$?
  fi
  cat "$out/e2e_bench.log"
  [ "$status" = 0 ] || return 1
  echo "$ran benchmark programs and the end-to-end benchmark ran"
}

run_fuzzers() {  # dir: each fuzz_* there for fuzz_seconds from the seeds
  local fuzzer name corpus seeds ran=0
  for fuzzer in "$1"/tests/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="$out/fuzz-corpus/$name"
    mkdir -p "$corpus"
    seeds="$root/tests/fuzz/seeds/$name"
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null
    echo "--- $name"
    local dict=()
    [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
    "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "${dict[@]}" "$corpus" 2>"$out/$name.log" \
      || { tail -n 60 "$out/$name.log"; return 1; }
    grep -E "^(stat::number_of_executed_units|Done)" "$out/$name.log"
    ran=$((ran + 1))
  done
  [ "$ran" -gt 0 ] && echo "$ran fuzzers, ${fuzz_seconds}s each, no finding"
}

deb_check() {  # cpack -G DEB from the release build, then the package as a lab machine uses it
  (cd "$out/release" && rm -f ./*.deb && cpack -G DEB) || return 1
  bash "$root/tests/packaging/check_deb.sh" "$out"/release/kinlume_*.deb "$out/deb" "$root/examples"
}

package_checks() {  # the release build as a packager and an application see it
  local lib
  cmake --install "$out/release" >"$out/install.log" 2>&1 || { tail -n 20 "$out/install.log"; return 1; }
  lib=$(find "$out/prefix" -name libkinlume.so | head -n 1)
  [ -n "$lib" ] || { echo "no libkinlume.so installed"; return 1; }
  check exports bash "$root/tests/packaging/check_exports.sh" "$lib" "$out/prefix/include"
  check bindings bash "$root/tests/packaging/check_bindings.sh" "$out/prefix" "$root/examples" "$out/bindings"
  check deb-package deb_check
}

libcxx_only_library_and_tools() {  # BUILD_TESTING=OFF is honoured: only the tools are programs
  local programs
  programs=$(cd "$out/libcxx" && find . -type f -executable -not -path '*/CMakeFiles/*' -printf '%f\n' | sort | paste -sd' ')
  echo "programs: $programs"
  [ "$programs" = "kinlume-bridge kinlume-sim kinlume-stream kinlume-view" ]
}

consumer_check() {
  cmake -S "$root/tests/packaging/consumer" -B "$out/consumer" -DKINLUME_SOURCE_DIR="$root" \
    && cmake --build "$out/consumer" -j "$jobs" && "$out/consumer/consumer"
}

# release: g++, shared library, everything a packager builds.
if build release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DKINLUME_WERROR=ON \
    -DCMAKE_INSTALL_PREFIX="$out/prefix"; then
  run_ctest release
  check benchmarks run_benchmarks
  package_checks || count package 0 1 "install failed"
else
  count release 0 1 "build failed"
fi

# The sanitizer builds carry line tables only (-g1): enough for every report's
# stack with files and lines, and a sixth less to compile than full debug
# information, whose Boost.Beast templates dominate the build.
sanitizer_flags="-O2 -g1 -DNDEBUG"

# asan: clang++ (with its own warnings), static library, the fuzzers built alongside.
if build asan -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINLUME_SANITIZER=address \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
    -DKINLUME_WERROR=ON -DKINLUME_BUILD_BENCHMARKS=OFF -DKINLUME_BUILD_FUZZERS=ON; then
  run_ctest asan
  check fuzzers run_fuzzers "$out/asan"
else
  count asan 0 1 "build failed"
fi

if build tsan -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKINLUME_SANITIZER=thread \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitizer_flags" \
    -DKINLUME_WERROR=ON -DKINLUME_BUILD_BENCHMARKS=OFF; then
  run_ctest tsan TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
else
  count tsan 0 1 "build failed"
fi

# libcxx: the public headers, library and tools on the other standard library
# (the test frameworks are built for libstdc++, so no tests here).
if build libcxx -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
    -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++ \
    -DCMAKE_BUILD_TYPE=Release -DKINLUME_WERROR=ON -DBUILD_TESTING=OFF -DKINLUME_BUILD_BENCHMARKS=OFF \
    -DKINLUME_BUILD_PYTHON=OFF; then
  check libcxx libcxx_only_library_and_tools
else
  count libcxx 0 1 "build failed"
fi

# windows: cross-built with MinGW-w64, run under Wine in a prefix of its own.
windows_part() {
  local started_part=$SECONDS
  export WINEPREFIX="$out/windows/wineprefix" WINEDEBUG=-all
  if ! build windows -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DKINLUME_WERROR=ON -DCMAKE_INSTALL_PREFIX="$out/windows-prefix"; then
    count windows 0 1 "build failed"
    return
  fi
  # Wine's first start makes the prefix; where it cannot start, nothing
  # here can run.
  if ! command -v wine >/dev/null 2>&1 || ! timeout 300 wineboot -i >"$out/windows.wineboot.log" 2>&1; then
    echo "=== windows: Wine cannot start here (see $out/windows.wineboot.log); its tests are skipped"
    count windows 0 0 "skipped: Wine cannot start"
    return
  fi
  run_ctest windows WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all
  check windows-package bash "$root/tests/packaging/check_windows_package.sh" "$out/windows" "$out/windows-package" "$root"
  echo "=== windows: $((SECONDS - started_part)) s"
}
windows_part

check consumer consumer_check

run_extra python scripts/test_python.sh
run_extra view scripts/test_view.sh
run_extra csharp scripts/test_csharp.sh
run_extra octave scripts/test_octave.sh
run_extra bridge scripts/test_bridge.sh

echo "=== summary ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s)"
printf '%s\n' "${summary[@]}"
echo "tests: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
