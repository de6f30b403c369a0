#!/usr/bin/env bash
# Runs a test program in a private network and host-name namespace whose host
# name resolves nowhere and whose loopback carries one extra address, so the
# local-address discovery must fall back to the interfaces' own addresses.
# Exits 77 (skipped) where such namespaces cannot be made.
set -u
. "$(dirname "$0")/../support/namespace_checks.sh"
skip_unless_tools unshare ip hostname
skip_unless_unshare -rnu "private network and host-name namespaces"
exec unshare -rnu sh -c 'if ! { hostname kinlume-unresolvable.invalid && ip link set lo up && ip addr add 10.9.8.7/32 dev lo; }; then echo "SKIPPED: could not set up the namespace" >&2; exit 77; fi; exec "$@"' sh "$@"
