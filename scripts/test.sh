#!/usr/bin/env bash
# The whole test suite from scratch: installs missing packages, then
# - release: g++, Release, shared library, -Werror, tests, benchmarks and
#   tools; its symbol table, install (also to a fresh prefix, whose programs
#   start without LD_LIBRARY_PATH), Debian package, and the examples built
#   against the extracted package (find_package and pkg-config);
# - asan: clang++, AddressSanitizer + UndefinedBehaviorSanitizer, -Werror,
#   tests and the fuzzers, each run for a short fixed time;
# - tsan: g++, ThreadSanitizer, -Werror, tests;
# - libcxx: clang++ with libc++ (-stdlib=libc++), library, facade and tools;
# - windows: the MinGW-w64 cross-build (shared library, -Werror, tests and
#   tools), its tests and the tools under Wine, the ZIP package and a program
#   outside the tree built against it; skipped where Wine cannot start;
# - consumer: a project that adds Kinlume with add_subdirectory;
# - configure: what a configure refuses, leaves out and says;
# - the Python, viewer, C#, MATLAB/Octave and bridge suites against the
#   release build.
# Each build is a preset of CMakePresets.json. The parts run side by side
# under one job budget (make's job server, KINLUME_JOBS slots, the
# machine's processors by default; builds at a lower priority than tests),
# each as soon as what it needs is built, and each part that runs tests in a
# private network namespace of its own. Every part runs even when another
# fails; each part's output is printed when it ends, with its time. The
# summary lists, per part, every test that passed only on its rerun; the last
# line gives the totals, and the exit status is non-zero when anything failed.
# KINLUME_TEST_PARTS names the parts to run (all by default); KINLUME_JOBS
# the job budget; KINLUME_TEST_DIR where it all goes (build/test).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
cd "$root"
out=${KINLUME_TEST_DIR:-$root/build/test}
fuzz_seconds=${KINLUME_FUZZ_SECONDS:-20}

# ---- the parts' building blocks ------------------------------------------

count() {  # name passed failed [note]: the part's line of the summary
  printf '%s %s %s\n' "$2" "$3" "${4:-}" >"$out/counts/$1"
}

build() {  # name preset [cmake arguments...]: configure and build $out/name; logs in $out
  local name=$1 preset=$2; shift 2
  echo "=== $name: configure and build (preset $preset)"
  cmake -S "$root" --preset "$preset" -B "$out/$name" "$@" >"$out/$name.configure.log" 2>&1 \
    || { tail -n 40 "$out/$name.configure.log"; return 1; }
  # No -j: the build takes its slots from the job server of the parts.
  nice -n 10 cmake --build "$out/$name" >"$out/$name.build.log" 2>&1 \
    || { grep -E -B2 -A12 "error|warning" "$out/$name.build.log" | head -n 120; return 1; }
}

# The tests that failed and then passed on their rerun, from ctest's
# output ("Test #12: Name ....***Failed" then "Test #12: Name ....   Passed").
rerun_passes() {  # ctest log
  awk 'match($0, /Test +#[0-9]+: [^ ]+ /) {
         name = substr($0, RSTART, RLENGTH); sub(/^Test +#[0-9]+: /, "", name); sub(/ $/, "", name)
         if ($0 ~ /\.+ +Passed/) passed[name] = 1
         else if ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/) failed[name] = 1
       }
       END { for (name in failed) if (name in passed) print name }' "$1" | sort | paste -sd' '
}

run_ctest() {  # name [environment assignments...]
  local name=$1; shift
  echo "=== $name: tests"
  # A test that fails is run once more before it counts as failed: a few
  # timing-bound tests can lose a race on a machine shared with parallel
  # builds; a fault fails both runs. The summary names every test that
  # passed only on its rerun, so that a flaky one is seen at every run.
  (cd "$out/$name" && without_jobserver env "$@" ctest -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2) >"$out/$name.ctest.log" 2>&1
  cat "$out/$name.ctest.log"
  # "100% tests passed, 0 tests failed out of 210"
  local line failed all reruns
  line=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$out/$name.ctest.log" | tail -n 1)
  if [ -z "$line" ]; then
    count "$name" 0 1 "ctest gave no result"
    return
  fi
  read -r failed all < <(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1 \2/' <<<"$line")
  reruns=$(rerun_passes "$out/$name.ctest.log")
  count "$name" $((all - failed)) "$failed" "${reruns:+passed only on rerun: $reruns}"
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

run_suite() {  # name script: a suite of its own that ends with "name: N passed, N failed"
  local name=$1 script=$2
  echo "=== $name: $script"
  # The release build has every program these suites drive.
  KINLUME_TEST_DIR="$out/$name" KINLUME_BUILD_DIR="$out/release" without_jobserver bash "$root/$script" >"$out/$name.log" 2>&1
  local status=$? line passed failed
  cat "$out/$name.log"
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

# without_jobserver COMMAND...: COMMAND without the parts' job server (its
# pipe's descriptors closed, MAKEFLAGS unset): tests count their process's
# descriptors, and a program they start must not hold the pipe.
without_jobserver() {
  local auth read write
  auth=$(grep -oE -- '--jobserver-auth=[0-9]+,[0-9]+' <<<"${MAKEFLAGS:-}" | head -n 1)
  if [ -z "$auth" ]; then
    "$@"
    return
  fi
  IFS=, read -r read write <<<"${auth#--jobserver-auth=}"
  (unset MAKEFLAGS MFLAGS MAKELEVEL; exec {read}<&- {write}>&-; "$@")
}

built() {  # name: whether the build part of that name succeeded
  [ -f "$out/$1.built" ]
}

# ---- the parts -------------------------------------------------------------

part_release_build() {  # g++, shared library, everything a packager builds
  build release linux-release -DCMAKE_INSTALL_PREFIX="$out/prefix" && touch "$out/release.built" \
    || count release-build 0 1 "build failed"
}
part_release() { built release && run_ctest release; }

part_benchmarks() {  # one short run of each
  built release || return 0
  run_benchmarks() {
    local bench ran=0
    for bench in "$out"/release/bench/bench_*; do
      [ -x "$bench" ] || continue
      "$bench" --benchmark_min_time=0.05 --benchmark_color=false || return 1
      ran=$((ran + 1))
    done
    [ "$ran" -gt 0 ] || return 1
    # The end-to-end benchmark once, briefly: multicast in a private namespace
    # where the machine allows one, else unicast only. Figures are not judged.
    local e2e="$out/release/bench/e2e_bench" unicast_only=("$out/release/bench/e2e_bench" --brief)
    in_netns_or unicast_only "$e2e" --brief --multicast || return 1
    echo "$ran benchmark programs and the end-to-end benchmark ran"
  }
  check benchmarks without_jobserver run_benchmarks
}

part_package() {  # the release build as a packager and an application see it
  built release || return 0
  local lib
  if ! cmake --install "$out/release" >"$out/install.log" 2>&1; then
    tail -n 20 "$out/install.log"
    count package 0 1 "install failed"
    return
  fi
  lib=$(find "$out/prefix" -name libkinlume.so | head -n 1)
  check exports bash "$root/tests/packaging/check_exports.sh" "$lib" "$out/prefix/include"
  check bindings bash "$root/tests/packaging/check_bindings.sh" "$out/prefix" "$root/examples" "$out/bindings"
  check install bash "$root/tests/packaging/check_install.sh" "$out/release" "$out/fresh-prefix"
  deb_check() {  # cpack -G DEB from the release build, then the package as a lab machine uses it
    (cd "$out/release" && rm -f ./*.deb && cpack -G DEB) || return 1
    bash "$root/tests/packaging/check_deb.sh" "$out"/release/kinlume_*.deb "$out/deb" "$root/examples"
  }
  check deb-package deb_check
}

part_asan_build() {  # clang++ (with its own warnings), static library, the fuzzers alongside
  build asan asan && touch "$out/asan.built" || count asan-build 0 1 "build failed"
}
part_asan() { built asan && run_ctest asan; }

part_fuzzers() {  # each fuzz_* for fuzz_seconds from the seeds; artifacts in the build folder
  built asan || return 0
  run_fuzzers() {
    local fuzzer name corpus ran=0 artifacts="$out/asan/fuzz-artifacts/"
    mkdir -p "$artifacts"
    for fuzzer in "$out"/asan/tests/fuzz/fuzz_*; do
      [ -x "$fuzzer" ] || continue
      name=$(basename "$fuzzer")
      corpus="$out/fuzz-corpus/$name"
      mkdir -p "$corpus"
      # Seeds and a dictionary where the fuzzer has them.
      [ -d "$root/tests/fuzz/seeds/$name" ] && cp "$root/tests/fuzz/seeds/$name"/* "$corpus"/
      echo "--- $name"
      local dict=()
      [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
      "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" "$corpus" \
        2>"$out/$name.log" || { tail -n 60 "$out/$name.log"; return 1; }
      grep -E "^(stat::number_of_executed_units|Done)" "$out/$name.log"
      ran=$((ran + 1))
    done
    [ "$ran" -gt 0 ] && echo "$ran fuzzers, ${fuzz_seconds}s each, no finding"
  }
  check fuzzers run_fuzzers
}

part_tsan_build() { build tsan tsan && touch "$out/tsan.built" || count tsan-build 0 1 "build failed"; }
part_tsan() { built tsan && run_ctest tsan TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"; }

part_libcxx() {  # the public headers, library and tools on the other standard library
  if ! build libcxx libcxx; then
    count libcxx 0 1 "build failed"
    return
  fi
  # BUILD_TESTING=OFF is honoured: only the tools are programs.
  only_library_and_tools() {
    local programs
    programs=$(cd "$out/libcxx" && find . -type f -executable -not -path '*/CMakeFiles/*' -printf '%f\n' | sort | paste -sd' ')
    echo "programs: $programs"
    [ "$programs" = "kinlume-bridge kinlume-sim kinlume-stream kinlume-view" ]
  }
  check libcxx only_library_and_tools
}

# windows: cross-built with MinGW-w64, run under Wine in a prefix of its own,
# which Wine makes on its first start while the build runs.
export WINEPREFIX="$out/windows/wineprefix" WINEDEBUG=-all
part_windows_build() {
  build windows windows-mingw -DCMAKE_INSTALL_PREFIX="$out/windows-prefix" && touch "$out/windows.built" \
    || count windows-build 0 1 "build failed"
}
part_wine() {
  mkdir -p "$WINEPREFIX"
  if command -v wine >/dev/null 2>&1 && timeout 300 wineboot -i >"$out/windows.wineboot.log" 2>&1; then
    touch "$out/wine.started"
  fi
}
part_windows() {
  built windows || return 0
  if [ ! -f "$out/wine.started" ]; then
    echo "=== windows: Wine cannot start here (see $out/windows.wineboot.log); its tests are skipped"
    count windows 0 0 "skipped: Wine cannot start"
    return
  fi
  run_ctest windows WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all
  check windows-package bash "$root/tests/packaging/check_windows_package.sh" "$out/windows" "$out/windows-package" "$root"
}

part_consumer() {
  consumer_check() {
    cmake -S "$root/tests/packaging/consumer" -B "$out/consumer" -DKINLUME_SOURCE_DIR="$root" \
      && nice -n 10 cmake --build "$out/consumer" && "$out/consumer/consumer"
  }
  check consumer consumer_check
}
part_configure() { check configure bash "$root/tests/packaging/check_configure.sh" "$root" "$out/configure"; }

part_python() { built release && run_suite python scripts/test_python.sh; }
part_view() { built release && run_suite view scripts/test_view.sh; }
part_csharp() { built release && run_suite csharp scripts/test_csharp.sh; }
part_octave() { built release && run_suite octave scripts/test_octave.sh; }
part_bridge() { built release && run_suite bridge scripts/test_bridge.sh; }

# Each part (the function part_NAME above) and the parts it waits for. A new
# part needs a line here and its count's place in summary_order below.
parts=(
  "release-build:"       "release:release-build"   "benchmarks:release-build" "package:release-build"
  "asan-build:"          "asan:asan-build"         "fuzzers:asan-build"
  "tsan-build:"          "tsan:tsan-build"
  "libcxx:"
  "windows-build:"       "wine:"                   "windows:windows-build wine"
  "consumer:"            "configure:"
  "python:release-build" "view:release-build"      "csharp:release-build"     "octave:release-build"
  "bridge:release-build"
)
# The summary's lines in the order of the parts: a part may write several.
summary_order=(release-build release benchmarks exports bindings install deb-package package
  asan-build asan fuzzers tsan-build tsan libcxx windows-build windows windows-package
  consumer configure python view csharp octave bridge)

# The parts that run tests hear nothing of each other's: each runs in a
# private network namespace of its own, whose loopback carries multicast (a
# simulator of one part keeps streaming to a port its client has closed, and
# a client of another part that is given that port would take its frames).
# Where the machine allows no namespace, they run one at a time instead.
isolated() {  # part: whether it runs in a namespace of its own or alone
  [[ $1 != *-build && $1 != wine ]]
}
namespace_loopback='ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo'

# One part, as the parts' makefile runs it: its output, printed when it ends,
# and its times.
if [ "${1:-}" = "--part" ]; then
  name=$2
  if isolated "$name" && [ -z "${KINLUME_PART_NAMESPACE:-}" ]; then
    if [ "$(cat "$out/parts/isolation")" = namespace ]; then
      exec unshare -rn sh -c "$namespace_loopback"' && exec "$@"' sh \
        env KINLUME_PART_NAMESPACE=1 bash "$0" --part "$name"
    fi
    exec env KINLUME_PART_NAMESPACE=none flock "$out/parts/tests.lock" bash "$0" --part "$name"
  fi
  mkdir -p "$out/parts"
  exec {terminal}>&1 >"$out/parts/$name.out" 2>&1
  started_part=$SECONDS
  "part_${name//-/_}"
  # CPU of everything this part ran: the children's user and system time
  # (`times` in this shell itself, not in a pipeline's subshell).
  times >"$out/parts/$name.times"
  cpu=$(tail -n 1 "$out/parts/$name.times" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
  printf '%s %s\n' "$((SECONDS - started_part))" "$cpu" >"$out/times/$name"
  echo "=== $name: $((SECONDS - started_part)) s, CPU $cpu s"
  flock "$out/parts/print.lock" cat "$out/parts/$name.out" >&"$terminal"
  exit 0
fi

# ---- the run -----------------------------------------------------------------

started=$SECONDS
bash scripts/deps.sh tests || exit 1
rm -rf "$out"
mkdir -p "$out/counts" "$out/times" "$out/parts"
if unshare -rn sh -c "$namespace_loopback" 2>/dev/null; then
  echo namespace >"$out/parts/isolation"
else
  echo "=== no private network namespace here: the parts that run tests run one at a time"
  echo serial >"$out/parts/isolation"
fi
# The viewer's page embeds three.js and uPlot when its builds are configured,
# so every npm install comes first, from the committed lock files, side by side.
npm_pids=()
for dir in tools/view/web tests/tools/formats/mcap tests/tools/bridge/foxglove; do
  npm_install "$root/$dir" & npm_pids+=($!)
done
for pid in "${npm_pids[@]}"; do wait "$pid" || exit 1; done
echo "=== npm installs: $((SECONDS - started)) s since the start"

{
  echo ".PHONY: all ${parts[*]%%:*}"
  # KINLUME_TEST_PARTS="tsan python" runs only those (and what they wait for).
  echo "all: ${KINLUME_TEST_PARTS:-${parts[*]%%:*}}"
  for entry in "${parts[@]}"; do
    # '+': the part's builds join this make's job server.
    printf '%s\n\t+@bash %q --part %s\n' "$entry" "$root/scripts/test.sh" "${entry%%:*}"
  done
} >"$out/parts.mk"
KINLUME_TEST_DIR=$out make -k -j "$jobs" -f "$out/parts.mk" all

total_passed=0
total_failed=0
echo "=== summary ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s; per part: wall and CPU seconds)"
for name in "${summary_order[@]}"; do
  [ -f "$out/counts/$name" ] || continue
  read -r passed failed note <"$out/counts/$name"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  echo "$name: $passed passed, $failed failed${note:+ ($note)}"
done
for file in "$out"/counts/*; do  # a part added without a place in the order
  name=$(basename "$file")
  [[ " ${summary_order[*]} " == *" $name "* ]] && continue
  read -r passed failed note <"$file"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  echo "$name: $passed passed, $failed failed${note:+ ($note)}"
done
echo "times: $(for entry in "${parts[@]}"; do name=${entry%%:*}; [ -f "$out/times/$name" ] && read -r wall cpu <"$out/times/$name" && printf '%s %ss/%ss  ' "$name" "$wall" "$cpu"; done)"
echo "tests: $total_passed passed, $total_failed failed"
[ "$total_failed" -eq 0 ]
