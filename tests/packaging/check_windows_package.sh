#!/usr/bin/env bash
# The Windows build as a user gets it: cpack -G ZIP, its layout, no two
# files whose names differ only in case, no MinGW runtime DLL imported, and a program outside the tree, cross-built with the
# same toolchain file, that finds the unpacked package with find_package and
# receives frames from the package's kinlume-sim under Wine.
#   check_windows_package.sh <windows build folder> <work folder> <source tree>
# Wine's environment (WINEPREFIX, WINEDEBUG) comes from the caller.
set -euo pipefail
build=$1 work=$2 root=$3
rm -rf "$work"
mkdir -p "$work"

(cd "$build" && rm -f Kinlume-*.zip kinlume-*.zip && cpack -G ZIP >"$work/cpack.log" 2>&1) \
  || { tail -n 20 "$work/cpack.log"; exit 1; }
zip=$(ls "$build"/*.zip | head -n 1)
(cd "$work" && cmake -E tar xf "$zip")
prefix=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
echo "package: $(basename "$zip")"

for path in bin/kinlume.dll bin/kinlume-sim.exe bin/kinlume-stream.exe bin/kinlume-view.exe include/kinlume/KinlumeClient.h \
    include/kinlume/KinlumeExport.h lib/cmake/Kinlume/KinlumeConfig.cmake share/doc/kinlume/guide.md; do
  [ -f "$prefix/$path" ] || { echo "missing from the package: $path"; exit 1; }
done
ls "$prefix"/lib/*.a >/dev/null 2>&1 || { echo "no import library in lib/"; exit 1; }
# The C# package, where the build made one.
if [ -f "$build/bindings/csharp/Kinlume.Net.dll" ]; then
  [ -f "$prefix/lib/cli/kinlume/Kinlume.Net.dll" ] || { echo "missing from the package: lib/cli/kinlume/Kinlume.Net.dll"; exit 1; }
fi
# A Windows disk does not tell such names apart: a user who copies the
# package's DLLs beside an application would lose one of them. Names, not
# paths: the files of different folders may end up in one.
clashes=$(find "$prefix" -type f -printf '%f\n' | sort -u | tr '[:upper:]' '[:lower:]' | sort | uniq -d)
[ -z "$clashes" ] || { echo "file names that differ only in case: $clashes"; exit 1; }
echo "layout: no two file names differ only in case"

# Only system DLLs besides kinlume.dll: nothing of the MinGW runtime.
for binary in "$prefix"/bin/*.exe "$prefix"/bin/*.dll; do
  imports=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
  if grep -iE "libstdc\+\+|libgcc|libwinpthread" <<<"$imports"; then
    echo "$(basename "$binary") imports a MinGW runtime DLL"
    exit 1
  fi
done
echo "imports: system DLLs and kinlume.dll only"

cmake -S "$root/tests/packaging/installed-consumer" -B "$work/consumer" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/consumer.log" 2>&1 && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 \
  || { tail -n 30 "$work/consumer.log"; exit 1; }
# The DLL beside the program, as a user would copy it.
cp "$prefix/bin/kinlume.dll" "$work/consumer/"

# Prints the first match of the sed expression in a started program's log,
# waiting up to 30 s while the program runs; prints nothing if it never comes.
first_match() {  # pid log sed-expression
  local match=""
  for _ in $(seq 1 300); do
    match=$(sed -n "$3" "$2" | head -n 1)
    [ -n "$match" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  printf '%s' "$match"
}

# The package's simulator on a port the system chooses; its first line names it.
wine "$prefix/bin/kinlume-sim.exe" --unicast --command-port 0 --seconds 60 2>"$work/sim.log" &
sim=$!
trap 'kill $sim 2>/dev/null || true; wait $sim 2>/dev/null || true' EXIT
port=$(first_match $sim "$work/sim.log" 's/.*commands on 127\.0\.0\.1:\([0-9]*\).*/\1/p')
[ -n "$port" ] || { echo "kinlume-sim did not start:"; cat "$work/sim.log"; exit 1; }
wine "$work/consumer/installed_consumer.exe" 127.0.0.1 "$port"

# The package's viewer serves its page from the same simulator.
wine "$prefix/bin/kinlume-view.exe" -u -p "$port" --listen 127.0.0.1:0 --seconds 60 >"$work/view.log" 2>&1 &
view=$!
trap 'kill $sim $view 2>/dev/null || true; wait $sim $view 2>/dev/null || true' EXIT
url=$(first_match $view "$work/view.log" 's|.*open \(http://127\.0\.0\.1:[0-9]*/\) in a browser.*|\1|p')
[ -n "$url" ] || { echo "kinlume-view did not start:"; cat "$work/view.log"; exit 1; }
curl -sf --max-time 20 "$url" -o "$work/page.html" || { echo "no page at $url"; exit 1; }
grep -qi "<html" "$work/page.html" || { echo "the page at $url is not HTML"; exit 1; }
# An embedded script, byte for byte.
curl -sf --max-time 20 "${url}app.js" -o "$work/app.js" && cmp -s "$work/app.js" "$root/tools/view/web/src/app.js" \
  || { echo "${url}app.js is not the page's script"; exit 1; }
echo "kinlume-view.exe served its page at $url"
