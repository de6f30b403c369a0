#!/usr/bin/env bash
# The MATLAB/Octave package's tests under Debian's octave-cli: the suite of
# bindings/matlab/tests (run_tests.m: against the tests' simulated server in
# the interpreter's process, on loopback), then each in an interpreter of its
# own: Ctrl-C during a blocking command() and poll(); clear functions (what
# clear mex is in MATLAB: Octave's clear takes 'mex' for a name), clear all
# and exit with clients running, against kinlume-sim; examples/matlab/minimal.m
# against kinlume-sim, from the build tree and from an install of the
# package. Uses the build in $KINLUME_BUILD_DIR (a shared build with the
# tests), else builds one in build/octave-test (the dev preset). The last line is
# "octave: N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
totals_name=octave
work=${KINLUME_TEST_DIR:-$(mktemp -d)}
mkdir -p "$work"
command -v octave-cli >/dev/null 2>&1 || fail "octave-cli is not installed (Debian: octave, liboctave-dev)"
configure_options=(-DCMAKE_BUILD_TYPE=Release -DKINLUME_BUILD_BENCHMARKS=OFF -DKINLUME_BUILD_VIEWER=OFF
  -DKINLUME_BUILD_BRIDGE=OFF -DKINLUME_BUILD_PYTHON=OFF -DKINLUME_BUILD_CSHARP=OFF)
use_build dev "$root/build/octave-test" kinlume_matlab kinlume_matlab_tests kinlume-sim
package=$build/bindings/matlab
[ -f "$package/+kinlume/kinlume_mex.mex" ] || fail "no $package/+kinlume/kinlume_mex.mex (configure with -DKINLUME_BUILD_MATLAB=ON)"
[ -f "$package/tests/kinlume_testsim_mex.mex" ] || fail "no tests' MEX file in $package/tests (a shared build with the tests)"
sim_program=$build/tools/kinlume-sim
[ -x "$sim_program" ] || fail "no $sim_program"

passed=0
failed=0
result() {  # name status: one case of this script
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $1"
  else
    failed=$((failed + 1))
    echo "FAIL $1"
  fi
}
octave() {  # octave-cli with the package, the tests' MEX file and helpers on the path
  timeout 300 octave-cli --no-gui --norc --no-history --no-window-system \
    --path "$package" --path "$package/tests" --path "$root/bindings/matlab/tests" "$@"
}

# The suite, whose cases count one by one.
octave "$root/bindings/matlab/tests/run_tests.m" 2>&1 | tee "$work/suite.log"
line=$(grep -E "^octave tests: [0-9]+ passed, [0-9]+ failed$" "$work/suite.log" | tail -n 1)
if [ -n "$line" ]; then
  read -r p f < <(sed -E 's/.*: ([0-9]+) passed, ([0-9]+) failed/\1 \2/' <<<"$line")
  passed=$((passed + p))
  failed=$((failed + f))
else
  result "suite (no totals)" 1
fi

# Ctrl-C ends a blocking request at once: the wait is 1000 s otherwise.
for what in command poll; do
  KINLUME_INTERRUPT=$what octave "$root/bindings/matlab/tests/interrupt_case.m" >"$work/interrupt_$what.log" 2>&1
  seconds=$(sed -nE 's/^interrupted after ([0-9.]+) s$/\1/p' "$work/interrupt_$what.log")
  ok=1
  [ -n "$seconds" ] && awk -v s="$seconds" 'BEGIN { exit !(s < 5) }' && ok=0
  [ "$ok" -eq 0 ] || cat "$work/interrupt_$what.log"
  result "Ctrl-C during $what() (${seconds:-no} s)" "$ok"
done

# kinlume-sim on a free port, streaming by unicast; its port from its first line.
start_sim() {  # log [options...]: starts $sim_pid, sets $sim_port
  local log=$1
  shift
  "$sim_program" --unicast --command-port 0 --quiet "$@" >"$log" 2>&1 &
  sim_pid=$!
  sim_port=""
  for _ in $(seq 100); do
    sim_port=$(sed -nE 's/.*commands on 127\.0\.0\.1:([0-9]+).*/\1/p' "$log" | head -n 1)
    [ -n "$sim_port" ] && return 0
    sleep 0.05
  done
  return 1
}
stop_sim() { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; }

if start_sim "$work/sim.log" --rate 240; then
  KINLUME_SIM_PORT=$sim_port octave "$root/bindings/matlab/tests/clear_case.m" >"$work/clear.log" 2>&1
  status=$?
  for step in "clear functions" "clear all" "exit with a client running"; do
    ok=1
    grep -qx "ok $step" "$work/clear.log" && ok=0
    [ "$step" = "exit with a client running" ] && [ "$status" -ne 0 ] && ok=1
    result "$step stops every client" "$ok"
  done
  [ "$status" -eq 0 ] && grep -q "^ok exit" "$work/clear.log" || cat "$work/clear.log"

  # The example prints poses, from the build tree and from an installed package.
  example() {  # name path-folder
    octave --path "$2" --eval "port = $sim_port; run('$root/examples/matlab/minimal.m')" >"$work/$1.log" 2>&1
    local status=$?
    local poses
    poses=$(grep -cE '^[0-9]+ RigidBody[0-9]+ \([0-9]+\): -?[0-9.]+ -?[0-9.]+ -?[0-9.]+ m, XYZ' "$work/$1.log")
    [ "$status" -eq 0 ] && [ "$poses" -ge 3 ] && grep -q "^Server: kinlume-sim" "$work/$1.log"
  }
  example example "$package"
  ok=$?
  [ "$ok" -eq 0 ] && tail -n 4 "$work/example.log" || cat "$work/example.log"
  result "examples/matlab/minimal.m prints poses" "$ok"
  rm -rf "$work/prefix"
  if cmake --install "$build" --prefix "$work/prefix" --component matlab >"$work/install.log" 2>&1; then
    installed=$work/prefix/share/kinlume/matlab
    ok=1
    # The installed folder alone: no build tree on the path.
    [ -f "$installed/+kinlume/kinlume_mex.mex" ] && [ -f "$installed/src/kinlume_mex.cpp" ] \
      && timeout 300 octave-cli --no-gui --norc --no-history --no-window-system --path "$installed" \
        --eval "port = $sim_port; run('$root/examples/matlab/minimal.m')" >"$work/installed.log" 2>&1 \
      && grep -q "^Server: kinlume-sim" "$work/installed.log" && ok=0
    [ "$ok" -eq 0 ] || cat "$work/install.log" "$work/installed.log"
    result "the installed package runs minimal.m" "$ok"
  else
    cat "$work/install.log"
    result "the installed package runs minimal.m" 1
  fi
  stop_sim
else
  cat "$work/sim.log"
  result "kinlume-sim starts" 1
fi

echo "octave: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
