#!/usr/bin/env bash
# Requests that try the server's framing: 1,000 pipelined on one connection are answered in
# order, and every request whose length could be read two ways gets a 4xx and a closed
# connection, never a second response read out of its body.
# Usage: requests_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"
LOAD_DIR=$(cd "$(dirname "$0")" && pwd)
readonly LOAD_DIR

e2e_start_standin stats --users 20
e2e_start_mailtally framing --dovecot.socket-path="$STANDIN_SOCKET"

# run_clients NAME MODE ARGS...: hostile_clients.py with its figures printed.
run_clients() {
  local name=$1 status
  shift
  python3 "$LOAD_DIR/hostile_clients.py" "$@" >"$E2E_WORK/$name" 2>&1
  status=$?
  check "$name: $(grep -v '^[a-z_]* [0-9./]*$' "$E2E_WORK/$name" | head -c 3000)" test "$status" -eq 0
  grep -v '^problem' "$E2E_WORK/$name" | sed "s/^/$name: /"
}

run_clients '1,000 pipelined requests' pipeline "$MT_PORT" 1000
run_clients 'ambiguous framing' framing "$MT_PORT"
check 'mailtally still runs' kill -0 "$MT_PID"

e2e_finish
