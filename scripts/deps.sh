#!/usr/bin/env bash
# Installs the Debian packages that a script of Kinlume needs, when some are
# missing. Needs root for apt-get; otherwise it only says what to install.
#   bash scripts/deps.sh [GROUP]         GROUP: demo, python, viewer, matlab or tests (the default)
#   bash scripts/deps.sh --list [GROUP]  prints the group's packages
# Each script installs only its group: the demo builds kinlume-stream, the
# Python script the package, the viewer's script kinlume-view; the test
# command builds and runs everything, so its group holds every package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
list_only=false
if [ "${1:-}" = "--list" ]; then
  list_only=true
  shift
fi
group=${1:-tests}

# ---- demo: a compiler, CMake, the tools' command-line and JSON libraries, zlib (MCAP's CRC-32)
demo=(cmake g++ make libcli11-dev nlohmann-json3-dev zlib1g-dev)
# ---- python: the package and its native module (the simulator comes with the tools)
python=("${demo[@]}" python3 python3-dev pybind11-dev python3-pybind11 python3-numpy)
# ---- viewer: kinlume-view's web server and the page's build (Node.js below)
viewer=("${demo[@]}" libboost-dev)
# ---- matlab: Octave and its mkoctfile, which builds the MEX file of +kinlume
matlab=("${demo[@]}" octave liboctave-dev)
# ---- tests: everything the test command builds and runs. A package that
# only the tests need goes in this list.
packages=(
  cmake g++ make pkg-config file dpkg-dev                   # build and package
  libgtest-dev libgmock-dev libbenchmark-dev                # tests and benchmarks
  clang libclang-rt-dev libc++-dev libc++abi-dev            # clang, sanitizers, libc++ build
  iproute2 util-linux tmux                                  # private namespaces, terminal tests
  libcli11-dev nlohmann-json3-dev libboost-dev              # tools and viewer
  libzstd-dev zlib1g-dev                                    # MCAP recordings (zstd chunks, CRC-32)
  python3 python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest  # Python package
  mypy                                                      # the Python package's stub file (stubtest)
  python3-pandas                                            # the CSV recordings read back as analysis code does
  chromium                                                  # the viewer's browser test
  mono-mcs mono-runtime                                     # the C# package and its tests
  octave liboctave-dev                                      # the MATLAB/Octave package and its tests
  libmosquitto-dev liblo-dev libssl-dev                     # kinlume-bridge
  mosquitto mosquitto-clients liblo-tools python3-paho-mqtt openssl  # the bridge's tests
  g++-mingw-w64-x86-64-posix wine wine64 googletest         # the Windows cross-build and its tests under Wine
  libz-mingw-w64-dev                                        # zlib for the Windows build (MCAP CRC-32)
)
case $group in
  demo) wanted=("${demo[@]}") ;;
  python) wanted=("${python[@]}") ;;
  viewer) wanted=("${viewer[@]}") ;;
  matlab) wanted=("${matlab[@]}") ;;
  tests) wanted=("${packages[@]}") ;;
  *) echo "deps.sh: unknown group $group (demo, python, viewer, matlab or tests)" >&2; exit 2 ;;
esac
# Node.js and npm build the viewer's page; a machine may have them from
# another source than Debian (whose npm package would then conflict).
if [ "$group" = viewer ] || [ "$group" = tests ]; then
  command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)
fi
if $list_only; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! is_root; then
  echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
