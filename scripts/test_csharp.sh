#!/usr/bin/env bash
# The C# package's tests under Debian's Mono: KinlumeTests.exe (its own small
# runner) against the in-process simulator, on loopback. Uses the build in
# $KINLUME_BUILD_DIR, else builds one in build/csharp-test. The last line is
# "csharp: N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KINLUME_BUILD_DIR:-}
fail() { echo "$1" >&2; echo "csharp: 0 passed, 1 failed"; exit 1; }
command -v mono >/dev/null 2>&1 || fail "mono is not installed (Debian: mono-runtime)"
if [ -z "$build" ]; then
  build=$root/build/csharp-test
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DKINLUME_BUILD_BENCHMARKS=OFF \
    -DKINLUME_BUILD_PYTHON=OFF -DKINLUME_BUILD_CSHARP=ON >"$build.configure.log" 2>&1 \
    || { cat "$build.configure.log"; fail "configure failed"; }
  cmake --build "$build" -j "${KINLUME_JOBS:-4}" --target kinlume_csharp_tests || fail "build failed"
fi
build=$(cd "$build" && pwd)
tests=$build/bindings/csharp/KinlumeTests.exe
[ -f "$tests" ] || fail "no $tests (configure a shared build with -DKINLUME_BUILD_CSHARP=ON and the tests)"

# The library and the simulator fixture from the build tree.
export LD_LIBRARY_PATH=$build:$build/tests/capi${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
cd "$build/bindings/csharp"
timeout 300 mono --debug "$tests" "$@"
status=$?
[ "$status" -eq 124 ] && { echo "timed out after 300 s" >&2; echo "csharp: 0 passed, 1 failed"; }
exit "$status"
