#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kinlume needs, when
# some are missing. Needs root for apt-get; otherwise it only says what to install.
set -euo pipefail
packages=(
  cmake g++ make pkg-config file dpkg-dev                   # build and package
  libgtest-dev libgmock-dev libbenchmark-dev                # tests and benchmarks
  clang libclang-rt-dev libc++-dev libc++abi-dev            # clang, sanitizers, libc++ build
  iproute2 util-linux tmux                                  # private namespaces, terminal tests
  libcli11-dev nlohmann-json3-dev libboost-dev              # tools and viewer
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest  # Python package
  chromium                                                  # the viewer's browser test
  g++-mingw-w64-x86-64-posix wine wine64 googletest         # the Windows cross-build and its tests under Wine
)
# Node.js and npm build the viewer's page; a machine may have them from
# another source than Debian (whose npm package would then conflict).
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
