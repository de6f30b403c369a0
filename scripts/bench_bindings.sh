#!/usr/bin/env bash
# CPU per studio frame of the C callback and the C# event as ratios to the
# native C++ callback, measured in one run (bench/bindings/BenchEvent.cs).
# Uses the build in $KINLUME_BUILD_DIR (a shared build with the C# package,
# the tests and the benchmarks), else build/dev. Arguments: [repetitions].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
build=$(cd "${KINLUME_BUILD_DIR:-$root/build/dev}" && pwd) || fail "no build folder (cmake --preset dev, then build)"
cmake --build "$build" -j "$jobs" --target kinlume_bindings_bench_exe >/dev/null
export LD_LIBRARY_PATH=$build:$build/tests/capi:$build/bench/bindings${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export MONO_PATH=$build/bindings/csharp
exec mono "$build/bench/bindings/BenchEvent.exe" "$@"
