#!/usr/bin/env bash
# check_install.sh BUILD_DIR SCRATCH_DIR
# The build installed to a prefix of its own (as `cmake --install build
# --prefix /opt/kinlume` does): every installed program starts from there
# with no LD_LIBRARY_PATH, finding a shared libkinlume beside it (bin/../lib).
set -euo pipefail
build=$1
prefix=$(realpath -m "$2")/opt/kinlume
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cmake --install "$build" --prefix "$prefix" >"$prefix.install.log" 2>&1 || { tail -n 20 "$prefix.install.log"; exit 1; }
ran=0
for program in "$prefix"/bin/kinlume-*; do
  name=$(basename "$program")
  if ! env -u LD_LIBRARY_PATH "$program" --help >"$prefix.$name.log" 2>&1; then
    echo "$name does not start from $prefix:"
    tail -n 5 "$prefix.$name.log"
    exit 1
  fi
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || { echo "no program installed into $prefix/bin"; exit 1; }
echo "$ran programs start from a fresh prefix without LD_LIBRARY_PATH"
