#!/usr/bin/env bash
# Builds the Python package `kinlume` for Debian's /usr/bin/python3 and
# installs it where that interpreter finds it (prefix /usr/local). As root on
# a fresh Debian machine it first installs the packages it needs.
#   KINLUME_PREFIX=/opt/kinlume bash scripts/python.sh   installs elsewhere
#   (then add <prefix>/lib/python3.X/dist-packages to PYTHONPATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
python=${KINLUME_PYTHON:-/usr/bin/python3}
prefix=${KINLUME_PREFIX:-/usr/local}
bash "$root/scripts/deps.sh" python
configure_options=(-DPython_EXECUTABLE="$python" -DCMAKE_INSTALL_PREFIX="$prefix")
echo "Building the Python package (log: ${KINLUME_PYTHON_BUILD_DIR:-$root/build/python-package}.build.log) ..."
KINLUME_BUILD_DIR="" use_build python "${KINLUME_PYTHON_BUILD_DIR:-$root/build/python-package}" kinlume_python
cmake --install "$build" --component python
site=$(sed -n 's/^KINLUME_PYTHON_PACKAGE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
case $site in /*) ;; *) site=$prefix/$site ;; esac
if (cd / && "$python" -c "import kinlume" 2>/dev/null); then
  echo "kinlume installed into $site: $python -c 'import kinlume' works"
else
  (cd / && PYTHONPATH=$site "$python" -c "import kinlume")
  echo "kinlume installed into $site; that directory is not on $python's path: add it to PYTHONPATH"
fi
