#!/usr/bin/env bash
# kinlume-bridge against real parts: a mosquitto broker, paho-mqtt
# subscribers, liblo's oscdump and a Node.js Foxglove client (its npm
# packages installed from the lock file when not installed yet). Builds
# kinlume-bridge and the scene oracle unless KINLUME_BUILD_DIR names a build
# that has them. Parts whose tools are missing are skipped with a message.
# Last line: "bridge: N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
client=$root/tests/tools/bridge/foxglove

fail() {
  echo "test_bridge: $*" >&2
  echo "bridge: 0 passed, 1 failed"
  exit 1
}

if command -v npm >/dev/null 2>&1; then
  if [ ! -f "$client/node_modules/.package-lock.json" ] || [ "$client/package-lock.json" -nt "$client/node_modules/.package-lock.json" ]; then
    (cd "$client" && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci failed in tests/tools/bridge/foxglove"
  fi
fi

if [ -n "${KINLUME_BUILD_DIR:-}" ]; then
  build=$KINLUME_BUILD_DIR
else
  build=$root/build/bridge-test
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$build.configure.log" 2>&1 \
    || fail "cmake configure failed (see $build.configure.log)"
  cmake --build "$build" -j "${KINLUME_JOBS:-4}" --target kinlume-bridge bridge_scene_oracle >"$build.build.log" 2>&1 \
    || fail "building kinlume-bridge failed (see $build.build.log)"
fi
bridge=$build/tools/kinlume-bridge
oracle=$build/tests/tools/bridge/bridge_scene_oracle
if [ ! -x "$bridge" ] || [ ! -x "$oracle" ]; then
  echo "test_bridge: no kinlume-bridge in $build (libmosquitto-dev or liblo-dev missing?); skipped"
  echo "bridge: 0 passed, 0 failed"
  exit 0
fi

KINLUME_BRIDGE=$bridge KINLUME_SCENE_ORACLE=$oracle KINLUME_FOXGLOVE_CLIENT=$client/client.mjs \
  timeout 600 /usr/bin/python3 "$root/tests/tools/bridge/test_bridge.py" "$@"
