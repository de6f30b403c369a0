#!/usr/bin/env bash
# Runs a test program in a private mount and network namespace whose name
# service is a name server on 127.0.0.1:53 that the test itself plays (and
# that never answers): resolv.conf, hosts and nsswitch.conf are replaced
# inside the namespace only. Exits 77 (skipped) where that is not allowed.
set -u
. "$(dirname "$0")/namespace_checks.sh"
skip_unless_tools unshare ip mount
skip_unless_unshare -rnm "private mount and network namespaces"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:3 attempts:1\n' >"$dir/resolv.conf"
# The local host's own name must not need the name server.
printf '127.0.0.1 localhost %s\n' "$(hostname)" >"$dir/hosts"
printf 'hosts: files dns\n' >"$dir/nsswitch.conf"
unshare -rnm sh -c '
  d=$1; shift
  if ! { ip link set lo up &&
         mount --bind "$d/resolv.conf" /etc/resolv.conf &&
         mount --bind "$d/hosts" /etc/hosts &&
         mount --bind "$d/nsswitch.conf" /etc/nsswitch.conf; }; then
    echo "SKIPPED: could not set up the name service of the namespace" >&2; exit 77
  fi
  exec "$@"' sh "$dir" "$@"
