#!/usr/bin/env bash
# Runs an example against a loopback port that no server answers (a bound,
# silent UDP socket, so the port is not taken by anything else meanwhile)
# and checks that it exits non-zero with "no server answered at ADDR:PORT".
set -u
example=$1
port_file=$(mktemp)
trap 'rm -f "$port_file"; [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null' EXIT
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
time.sleep(60)' "$port_file" &
holder=$!
# At the start of a parallel run the interpreter can take seconds to start.
for _ in $(seq 600); do [ -s "$port_file" ] && break; sleep 0.05; done
port=$(cat "$port_file")
[ -n "$port" ] || { echo "no silent port" >&2; exit 1; }
for type in multicast unicast; do
  output=$("$example" 127.0.0.1 "$port" "$type" 2>&1)
  status=$?
  if [ "$status" -eq 0 ]; then echo "$type: exited 0 without a server: $output" >&2; exit 1; fi
  if ! grep -qx "no server answered at 127.0.0.1:$port" <<<"$output"; then
    echo "$type: no 'no server answered' line: $output" >&2; exit 1
  fi
done
echo "both connection types: 'no server answered at 127.0.0.1:$port', non-zero exit"
