#!/usr/bin/env bash
# check_deb.sh PACKAGE.deb SCRATCH_DIR EXAMPLES_DIR
# Checks a Kinlume .deb the way a lab machine would use it, without
# installing it into the system: its contents and dependencies, then,
# extracted into SCRATCH_DIR/root, that the examples build against it with
# find_package and with pkg-config, and that the packaged tools start.
set -euo pipefail
deb=$(realpath "$1")
scratch=$(realpath -m "$2")
examples=$(realpath "$3")
root=$scratch/root
rm -rf "$scratch"
mkdir -p "$root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
lib='usr/lib(/[a-z0-9_-]+)?'
for pattern in "$lib/libkinlume\.so\.[0-9]+\.[0-9]+\.[0-9]+" "$lib/libkinlume\.so\.[0-9]+" "$lib/libkinlume\.so" \
    "usr/include/kinlume/KinlumeClient\.h" "usr/include/kinlume/KinlumeClientML\.h" \
    "usr/include/kinlume/KinlumeVersion\.h" "usr/include/kinlume/KinlumeExport\.h" \
    "$lib/cmake/Kinlume/KinlumeConfig\.cmake" "$lib/cmake/Kinlume/KinlumeTargets\.cmake" \
    "$lib/pkgconfig/kinlume\.pc" "usr/bin/kinlume-sim" "usr/bin/kinlume-stream" "usr/bin/kinlume-view" "usr/bin/kinlume-bridge" "usr/share/doc/kinlume/guide\.md"; do
  grep -qE "^$pattern$" <<<"$contents" || fail "the package has no $pattern"
done
# Internal headers, static test code and test programs stay out.
stray=$(grep -E '^usr/include/' <<<"$contents" | grep -vE '^usr/include/(kinlume/([A-Za-z]+\.h)?)?$' || true)
[ -z "$stray" ] || fail "headers outside include/kinlume: $stray"
stray=$(grep -E '(^usr/bin/.*test|\.a$|kinlume_wire)' <<<"$contents" || true)
[ -z "$stray" ] || fail "test code in the package: $stray"
stray=$(grep -E '(dist|site)-packages' <<<"$contents" || true)
[ -z "$stray" ] || fail "the Python package belongs to its own install, not this package: $stray"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libstdc++6; do
  [[ ", $depends," == *", $needed "* || ", $depends," == *", $needed,"* ]] || fail "Depends lacks $needed: '$depends'"
done

dpkg-deb -x "$deb" "$root"
libdir=$(dirname "$(find "$root/usr/lib" -name 'libkinlume.so' | head -n 1)")

# find_package, through the package's relocatable CMake files.
if cmake -S "$examples" -B "$scratch/examples" -DCMAKE_PREFIX_PATH="$root/usr" >"$scratch/examples.log" 2>&1 &&
   cmake --build "$scratch/examples" -j 2 >>"$scratch/examples.log" 2>&1; then
  found=$(sed -nE 's/^Kinlume_DIR:PATH=(.*)/\1/p' "$scratch/examples/CMakeCache.txt")
  [[ $found == "$root"/* ]] || fail "find_package found Kinlume in '$found', not in the package"
else
  tail -n 30 "$scratch/examples.log" >&2
  fail "the examples do not build against the package with find_package"
fi

# pkg-config, through the package's relocatable kinlume.pc.
export PKG_CONFIG_PATH=$libdir/pkgconfig
if flags=$(pkg-config --cflags --libs kinlume); then
  include=$(sed -nE 's/.*-I([^ ]+).*/\1/p' <<<"$flags")
  [ -n "$include" ] && [ "$(realpath -m "$include")" = "$root/usr/include" ] ||
    fail "kinlume.pc points outside the package: $flags"
  # shellcheck disable=SC2086  # flags are words
  c++ -std=c++20 "$examples/native_minimal.cpp" $flags -o "$scratch/native_minimal_pc" 2>"$scratch/pkg-config.log" ||
    { cat "$scratch/pkg-config.log" >&2; fail "native_minimal does not build with pkg-config's flags"; }
else
  fail "pkg-config does not find kinlume in the package"
fi

# The packaged tools start; the client among them loads the packaged library
# (kinlume-sim is a server and may need nothing of it).
for tool in kinlume-sim kinlume-stream kinlume-view kinlume-bridge; do
  LD_LIBRARY_PATH=$libdir "$root/usr/bin/$tool" --help >/dev/null 2>&1 || fail "$tool --help fails"
done
if readelf -d "$root/usr/bin/kinlume-stream" | grep -q 'NEEDED.*libkinlume'; then
  LD_LIBRARY_PATH=$libdir ldd "$root/usr/bin/kinlume-stream" | grep -q "libkinlume\.so\.[0-9]* => $libdir/" ||
    fail "kinlume-stream does not load the packaged libkinlume"
fi

if [ "$failures" -ne 0 ]; then
  echo "$deb: $failures problems" >&2
  exit 1
fi
echo "$deb: contents, dependencies, examples (find_package, pkg-config) and tools checked"
