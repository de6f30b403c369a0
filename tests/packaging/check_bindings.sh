#!/usr/bin/env bash
# check_bindings.sh PREFIX EXAMPLES_DIR SCRATCH_DIR
# Programs from outside the source tree against an installed Kinlume: the C
# example as strict C99 through pkg-config and through find_package, and the
# C# example built and run by the lines its header gives (mcs, mono); each
# must receive frames from the installed kinlume-sim, started on a free
# loopback port. The C# half is skipped, with a message,
# where mcs or mono is missing.
set -euo pipefail
prefix=$(realpath "$1")
examples=$(realpath "$2")
scratch=$3
rm -rf "$scratch" && mkdir -p "$scratch"
fail() { echo "check_bindings: $*" >&2; exit 1; }

sim_pid=""
stop_sim() { if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi; }
trap stop_sim EXIT
# The log exists before the simulator writes to it: the wait below reads it
# at once (a started job opens its redirection in its own time).
: >"$scratch/sim.log"
"$prefix/bin/kinlume-sim" --unicast --command-port 0 >"$scratch/sim.log" 2>&1 &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -nE 's/.*commands on 127\.0\.0\.1:([0-9]+).*/\1/p' "$scratch/sim.log" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || fail "kinlume-sim ended: $(cat "$scratch/sim.log")"
  sleep 0.05
done
[ -n "$port" ] || fail "kinlume-sim printed no port"

# Frames arrived: the example's last line "N frames" with N > 0, exit status 0;
# and the server's version in four parts, as every interface prints it.
judge() {  # name log
  local frames
  frames=$(sed -nE 's/^([0-9]+) frames$/\1/p' "$2" | tail -n 1)
  [ -n "$frames" ] && [ "$frames" -gt 0 ] || { tail -n 20 "$2" >&2; fail "$1 received no frames"; }
  grep -qE '^Server: kinlume-sim [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+(,|$)' "$2" \
    || { grep '^Server' "$2" >&2; fail "$1 does not print the server's version in four parts"; }
  echo "$1: $frames frames"
}

# C99 through pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs kinlume) || fail "pkg-config does not find kinlume"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$examples/c_minimal.c" $flags -o "$scratch/c_minimal" \
  || fail "c_minimal.c does not build as C99 with pkg-config"
LD_LIBRARY_PATH=$prefix/lib timeout 30 "$scratch/c_minimal" 127.0.0.1 "$port" unicast >"$scratch/c.log" 2>&1 \
  || { tail -n 20 "$scratch/c.log" >&2; fail "c_minimal failed"; }
judge "C99 (pkg-config)" "$scratch/c.log"

# C through the CMake package.
cmake -S "$examples" -B "$scratch/examples" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/cmake.log" 2>&1 &&
  cmake --build "$scratch/examples" --target c_minimal >>"$scratch/cmake.log" 2>&1 \
  || { tail -n 30 "$scratch/cmake.log" >&2; fail "c_minimal does not build with find_package"; }
timeout 30 "$scratch/examples/c_minimal" 127.0.0.1 "$port" unicast >"$scratch/c-cmake.log" 2>&1 \
  || { tail -n 20 "$scratch/c-cmake.log" >&2; fail "c_minimal (find_package) failed"; }
judge "C99 (find_package)" "$scratch/c-cmake.log"

# C# with mcs and mono.
if ! command -v mcs >/dev/null 2>&1 || ! command -v mono >/dev/null 2>&1; then
  echo "C#: skipped (mcs or mono missing)"
  exit 0
fi
dll=$prefix/lib/cli/kinlume/Kinlume.Net.dll
[ -f "$dll" ] || fail "no $dll installed"
# The example's own build and run lines, as its header writes them, with
# the prefix filled in and the simulator's address as arguments.
source=$examples/csharp/Minimal.cs
build_line=$(sed -nE 's|^//   (mcs .*)$|\1|p' "$source" | head -n 1)
run_line=$(sed -nE 's|^//   (.*mono Minimal\.exe).*$|\1|p' "$source" | head -n 1)
[ -n "$build_line" ] && [ -n "$run_line" ] || fail "Minimal.cs has no build and run lines in its header"
build_line=${build_line//<prefix>/$prefix}
run_line=${run_line//<prefix>/$prefix}
cp "$source" "$scratch/Minimal.cs"
(cd "$scratch" && env -u MONO_PATH -u LD_LIBRARY_PATH bash -c "$build_line") || fail "Minimal.cs does not build: $build_line"
(cd "$scratch" && env -u MONO_PATH -u LD_LIBRARY_PATH timeout 60 bash -c "$run_line 127.0.0.1 $port unicast") \
  >"$scratch/cs.log" 2>&1 || { tail -n 20 "$scratch/cs.log" >&2; fail "Minimal.exe failed: $run_line"; }
judge "C# (mono)" "$scratch/cs.log"
