#!/usr/bin/env bash
# Runs a test program inside a private network namespace whose loopback
# carries multicast, so multicast tests never touch a real network.
# Exits 77 (skipped) with a message where no namespace can be made.
set -u
. "$(dirname "$0")/namespace_checks.sh"
skip_unless_tools unshare ip
skip_unless_unshare -rn "private network namespaces"
exec unshare -rn sh -c 'if ! { ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo; }; then echo "SKIPPED: could not set up multicast on the namespace loopback" >&2; exit 77; fi; exec "$@"' sh "$@"
