#!/usr/bin/env bash
# Runs a test program inside a private network namespace whose loopback
# carries multicast, so multicast tests never touch a real network.
# Exits 77 (skipped) with a message where no namespace can be made.
set -u
if ! command -v unshare >/dev/null 2>&1 || ! command -v ip >/dev/null 2>&1; then
  echo "SKIPPED: unshare or ip (iproute2) is missing; multicast tests need a private network namespace" >&2
  exit 77
fi
if ! unshare -rn true 2>/dev/null; then
  echo "SKIPPED: this machine does not allow private network namespaces (unshare -rn failed)" >&2
  exit 77
fi
exec unshare -rn sh -c 'if ! { ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo; }; then echo "SKIPPED: could not set up multicast on the namespace loopback" >&2; exit 77; fi; exec "$@"' sh "$@"
