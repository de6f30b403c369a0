#!/usr/bin/env bash
# The Python package's tests with Debian's pytest: the suite on loopback, then
# its multicast tests inside a private network namespace (skipped, with a
# message, where namespaces are not allowed), then the stub file against the
# built package with Debian's mypy (stubtest), one check. Uses the build in
# $KINLUME_BUILD_DIR (configured with the tests, which bring the testing
# module), else builds one in build/python-test. The last line is
# "python: N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
totals_name=python
python=${KINLUME_PYTHON:-/usr/bin/python3}
# The testing module (kinlume_testing) comes with the tests.
configure_options=(-DPython_EXECUTABLE="$python" -DKINLUME_BUILD_TESTS=ON)
use_build python "$root/build/python-test" kinlume_python kinlume_testing kinlume-sim
ls "$build"/bindings/python/kinlume/_kinlume*.so >/dev/null 2>&1 \
  || fail "no Python module in $build/bindings/python (configure with -DKINLUME_BUILD_PYTHON=ON)"
ls "$build"/bindings/python/kinlume_testing*.so >/dev/null 2>&1 \
  || fail "no testing module in $build/bindings/python (configure with the tests, -DKINLUME_BUILD_TESTS=ON)"
export KINLUME_BUILD_DIR=$build KINLUME_SIM=${KINLUME_SIM:-$build/tools/kinlume-sim}
logs=$build/python-tests
mkdir -p "$logs"
cd "$root/bindings/python/tests"

passed=0
failed=0
# Adds the counts of a pytest summary line ("3 failed, 40 passed, 2 skipped in 9.1s").
count() {  # log file, exit status
  local line p f e
  line=$(grep -E "^=+ .*(passed|failed|error|no tests ran).* in [0-9.]+s" "$1" | tail -n 1)
  p=$(grep -oE "[0-9]+ passed" <<<"$line" | grep -oE "[0-9]+" || echo 0)
  f=$(grep -oE "[0-9]+ failed" <<<"$line" | grep -oE "[0-9]+" || echo 0)
  e=$(grep -oE "[0-9]+ errors?" <<<"$line" | grep -oE "[0-9]+" || echo 0)
  passed=$((passed + p))
  failed=$((failed + f + e))
  # 5: no test ran; any other non-zero status without a failure count is a failure too.
  if [ "$2" -ne 0 ] && [ $((f + e)) -eq 0 ]; then failed=$((failed + 1)); fi
}

echo "=== python: pytest (loopback)"
"$python" -m pytest -p no:cacheprovider -ra 2>&1 | tee "$logs/loopback.log"
count "$logs/loopback.log" "${PIPESTATUS[0]}"

echo "=== python: pytest -m multicast (private network namespace)"
no_fallback=()
KINLUME_IN_NETNS=1 in_netns_or no_fallback "$python" -m pytest -p no:cacheprovider -ra -m multicast 2>&1 | tee "$logs/multicast.log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 77 ]; then
  echo "python: multicast tests skipped (no private network namespace)"
else
  count "$logs/multicast.log" "$status"
fi

echo "=== python: mypy.stubtest (the stub file against the built package)"
stubtest=$root/bindings/python/tests/stubtest
# From the logs' folder: mypy looks for modules in the working directory
# first, and keeps its cache there.
if (cd "$logs" && PYTHONPATH=$build/bindings/python "$python" -m mypy.stubtest kinlume \
      --mypy-config-file "$stubtest/mypy.ini" --allowlist "$stubtest/allowlist.txt") 2>&1 | tee "$logs/stubtest.log"
   [ "${PIPESTATUS[0]}" -eq 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi

echo "python: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
