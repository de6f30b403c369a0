#!/usr/bin/env bash
# The C# package's tests under Debian's Mono: KinlumeTests.exe (its own small
# runner) against the in-process simulator, on loopback. Uses the build in
# $KINLUME_BUILD_DIR, else builds one in build/csharp-test. The last line is
# "csharp: N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
totals_name=csharp
command -v mono >/dev/null 2>&1 || fail "mono is not installed (Debian: mono-runtime)"
configure_options=(-DKINLUME_BUILD_VIEWER=OFF -DKINLUME_BUILD_BRIDGE=OFF -DKINLUME_BUILD_PYTHON=OFF -DKINLUME_BUILD_BENCHMARKS=OFF)
use_build dev "$root/build/csharp-test" kinlume_csharp_tests
tests=$build/bindings/csharp/KinlumeTests.exe
[ -f "$tests" ] || fail "no $tests (configure a shared build with -DKINLUME_BUILD_CSHARP=ON and the tests)"

# The library and the simulator fixture from the build tree.
export LD_LIBRARY_PATH=$build:$build/tests/capi${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
cd "$build/bindings/csharp"
timeout 300 mono --debug "$tests" "$@"
status=$?
[ "$status" -eq 124 ] && { echo "timed out after 300 s" >&2; echo "csharp: 0 passed, 1 failed"; }
exit "$status"
