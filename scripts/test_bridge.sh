#!/usr/bin/env bash
# kinlume-bridge against real parts: a mosquitto broker, paho-mqtt
# subscribers, liblo's oscdump and a Node.js Foxglove client (its npm
# packages installed from the lock file when not installed yet). Builds
# kinlume-bridge, kinlume-sim and the scene oracle unless KINLUME_BUILD_DIR
# names a build that has them. Parts whose tools are missing are skipped
# with a message.
# Last line: "bridge: N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
totals_name=bridge
client=$root/tests/tools/bridge/foxglove
if command -v npm >/dev/null 2>&1; then
  npm_install "$client"
fi
configure_options=(-DKINLUME_BUILD_VIEWER=OFF -DKINLUME_BUILD_PYTHON=OFF -DKINLUME_BUILD_CSHARP=OFF -DKINLUME_BUILD_BENCHMARKS=OFF)
use_build dev "$root/build/bridge-test" kinlume-bridge kinlume-sim bridge_scene_oracle
bridge=$build/tools/kinlume-bridge
oracle=$build/tests/tools/bridge/bridge_scene_oracle
if [ ! -x "$bridge" ] || [ ! -x "$oracle" ]; then
  echo "test_bridge: no kinlume-bridge in $build (libmosquitto-dev or liblo-dev missing?); skipped"
  echo "bridge: 0 passed, 0 failed"
  exit 0
fi

KINLUME_BRIDGE=$bridge KINLUME_SIM=$build/tools/kinlume-sim KINLUME_SCENE_ORACLE=$oracle KINLUME_FOXGLOVE_CLIENT=$client/client.mjs \
  timeout 600 /usr/bin/python3 "$root/tests/tools/bridge/test_bridge.py" "$@"
