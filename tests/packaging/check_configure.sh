#!/usr/bin/env bash
# check_configure.sh SOURCE_TREE SCRATCH_DIR
# What a configure decides and says: a part asked for (ON) that cannot be
# built is an error that names what to do; AUTO leaves it out with a line of
# the summary saying why; kinlume-view without three.js and uPlot is built
# only when that is asked for, and its page then knows it. Every configure
# here runs with --warn-uninitialized and must not read an undefined variable.
set -uo pipefail
source=$(realpath "$1")
scratch=$(realpath -m "$2")
rm -rf "$scratch" && mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The library and the tools only, and no node_modules where the viewer looks.
common=(--warn-uninitialized -DKINLUME_BUILD_TESTS=OFF -DKINLUME_BUILD_BENCHMARKS=OFF -DKINLUME_BUILD_BRIDGE=OFF
        -DKINLUME_VIEW_NODE_MODULES="$scratch/no-node-modules")
configure() {  # name options...: configures $scratch/name; its output in $scratch/name.log, status in name.status
  local name=$1; shift
  cmake -S "$source" -B "$scratch/$name" "${common[@]}" "$@" >"$scratch/$name.log" 2>&1
  echo $? >"$scratch/$name.status"
}
configure viewer-on -DKINLUME_BUILD_VIEWER=ON -DKINLUME_BUILD_PYTHON=OFF &
configure viewer-auto -DKINLUME_BUILD_PYTHON=OFF &
configure without-scripts -DKINLUME_VIEW_WITHOUT_SCRIPTS=ON -DKINLUME_BUILD_PYTHON=OFF &
configure csharp-static -DBUILD_SHARED_LIBS=OFF -DKINLUME_BUILD_CSHARP=ON -DKINLUME_BUILD_VIEWER=OFF -DKINLUME_BUILD_PYTHON=OFF &
configure python-missing -DKINLUME_BUILD_PYTHON=ON -DPython_EXECUTABLE="$scratch/no-python" -DKINLUME_BUILD_VIEWER=OFF &
# Everything there is (the dev preset, tests included), only for its variables.
cmake -S "$source" --preset dev -B "$scratch/everything" --warn-uninitialized -DKINLUME_BUILD_VIEWER=AUTO \
  -DKINLUME_BUILD_BRIDGE=AUTO -DKINLUME_BUILD_PYTHON=AUTO -DKINLUME_BUILD_CSHARP=AUTO -DKINLUME_BUILD_MATLAB=AUTO \
  >"$scratch/everything.log" 2>&1 &
wait

expect() {  # name ok|error pattern what
  local got text
  got=$(cat "$scratch/$1.status")
  if [ "$2" = ok ] && [ "$got" != 0 ]; then fail "$1: configure failed ($4)"; tail -n 15 "$scratch/$1.log"; return; fi
  if [ "$2" = error ] && [ "$got" = 0 ]; then fail "$1: configure succeeded ($4)"; return; fi
  # CMake wraps an error's text: read it as one line.
  if [ "$2" = error ]; then text=$(tr -s '\n ' ' ' <"$scratch/$1.log"); else text=$(cat "$scratch/$1.log"); fi
  grep -qE -- "$3" <<<"$text" || { fail "$1: nothing matches '$3' ($4)"; tail -n 15 "$scratch/$1.log"; }
}
expect viewer-on error "KINLUME_BUILD_VIEWER=ON: kinlume-view cannot be built: .*npm ci" "an asked-for viewer without its scripts"
expect viewer-auto ok "^--   kinlume-view +off \(.*npm ci.*KINLUME_VIEW_WITHOUT_SCRIPTS=ON" "the summary says why the viewer is off"
expect without-scripts ok "^--   kinlume-view +built without three\.js and uPlot" "a viewer without its scripts by choice"
grep -q "builtWithoutScripts = true;" "$scratch/without-scripts/tools/view/build.js" 2>/dev/null \
  || fail "without-scripts: the page is not told that it was built without its scripts"
expect csharp-static error "KINLUME_BUILD_CSHARP=ON: csharp cannot be built: needs the shared library: -DBUILD_SHARED_LIBS=ON" \
  "the C# package asked for in a static build"
expect python-missing error "KINLUME_BUILD_PYTHON=ON: python cannot be built" "the Python package asked for without an interpreter"
grep -q "^-- Configuring done" "$scratch/everything.log" || { fail "everything: configure failed"; tail -n 15 "$scratch/everything.log"; }
for name in viewer-on viewer-auto without-scripts csharp-static python-missing everything; do
  if grep -q "uninitialized variable" "$scratch/$name.log"; then
    fail "$name: configure reads an undefined variable:"
    grep -A3 "uninitialized variable" "$scratch/$name.log" | head -n 12
  fi
done
[ "$failures" -eq 0 ] && echo "6 configures: each part built, left out or refused as asked, no undefined variable"
[ "$failures" -eq 0 ]
