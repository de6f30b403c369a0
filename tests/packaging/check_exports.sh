#!/usr/bin/env bash
# check_exports.sh LIBRARY HEADER_DIR...
# Fails unless the shared library's dynamic symbol table holds only the
# public API: members of the classes (and the functions) that the public
# headers mark KINLUME_EXPORT, their vtables and typeinfo, and weak
# instantiations of standard-library templates. An internal symbol such as
# kinlume::ClientCore::Initialize, a log channel function or a decoder fails it.
set -euo pipefail
library=$1; shift
[ $# -gt 0 ] || { echo "usage: $0 LIBRARY HEADER_DIR..." >&2; exit 2; }

# Names marked KINLUME_EXPORT: "class KINLUME_EXPORT Name" and
# "KINLUME_EXPORT type Name(".
headers=()
for dir in "$@"; do headers+=("$dir"/kinlume/*.h); done
names=$(cat "${headers[@]}" | sed -nE \
  -e 's/.*class KINLUME_EXPORT ([A-Za-z_][A-Za-z0-9_]*).*/\1/p' \
  -e 's/^KINLUME_EXPORT .*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' | sort -u | paste -sd'|')
[ -n "$names" ] || { echo "no KINLUME_EXPORT declarations found in $*" >&2; exit 1; }
public="(kinlume|KinlumeML)::($names)(::|\(|$)"

symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* //')
[ -n "$symbols" ] || { echo "$library exports nothing" >&2; exit 1; }

bad=$(while IFS= read -r line; do
  kind=${line%% *}
  name=${line#* }
  name=${name#typeinfo name for }
  name=${name#typeinfo for }
  name=${name#vtable for }
  name=${name#VTT for }
  if [[ $name =~ ^$public ]]; then continue; fi
  # The C interface: an exported declaration's own name, without a namespace.
  if [[ $name == kinlume_* && $name =~ ^($names)$ ]]; then continue; fi
  # Weak (V, W, u) instantiations of standard templates are the compiler's, not the API's.
  if [[ $kind =~ ^[VWvwu]$ && $name == std::* ]]; then continue; fi
  # The event handlers' member tags (EventHandler.h): one object per member
  # function type across the library and its user, so that a handler made
  # on either side unsubscribes one made on the other; hence unique, exported.
  if [[ $kind == u && $name == KinlumeML::detail::memberTag\<* ]]; then continue; fi
  # Symbols of the toolchain itself.
  if [[ $name =~ ^(_init|_fini|_edata|_end|__bss_start)$ ]]; then continue; fi
  echo "$line"
done <<<"$symbols")

# The API must actually be there, or an empty library would pass.
for required in 'kinlume::KinlumeClient::Initialize(' 'KinlumeML::KinlumeClientML::Initialize('; do
  grep -qF -- "$required" <<<"$symbols" || bad+=$'\n'"missing: $required"
done
# Every C function that kinlume.h declares.
for dir in "$@"; do
  [ -f "$dir/kinlume/kinlume.h" ] || continue
  for required in $(sed -nE 's/^KINLUME_EXPORT .*[ *]([a-z_][a-z0-9_]*)\(.*/\1/p' "$dir/kinlume/kinlume.h"); do
    grep -qE "^T $required$" <<<"$symbols" || bad+=$'\n'"missing: $required"
  done
done

if [ -n "${bad//[$'\n']/}" ]; then
  echo "$library: symbols outside the public API:" >&2
  grep -v '^$' <<<"$bad" >&2
  exit 1
fi
echo "$library: $(wc -l <<<"$symbols") exported symbols, all public API"
