#!/usr/bin/env bash
# Many connections that do nothing: 10,000 idle keep-alive connections, 10,000 that never send a
# byte (over TLS: never begin the handshake), and hundreds of clients that send half a request
# head and wait. None stops a scrape or the landing page; the held connections cost no thread,
# and descriptors and threads come back to rest afterwards.
# Usage: connections_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"
LOAD_DIR=$(cd "$(dirname "$0")" && pwd)
readonly LOAD_DIR
# A handler thread ends after idling this long; the resting thread count comes back after it.
readonly HANDLER_IDLE_SECONDS=30

# Both mailtally and the client need a descriptor per connection, and some more.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=1048576
idle_count=10000
if [ "$hard" -lt $((idle_count + 200)) ]; then
  idle_count=$((hard - 200))
  echo "descriptor hard limit $hard: holding $idle_count idle connections instead of 10000"
fi
ulimit -Sn "$((idle_count + 200 > hard ? hard : idle_count + 200))"
silent_count=$idle_count
if [ "${MAILTALLY_E2E_TLS-0}" = 1 ]; then
  # A TLS handshake takes milliseconds of CPU and a kept TLS connection some 80 KB (the TLS
  # stream's record buffers): fewer kept ones show the same, in a bounded time.
  idle_count=$((idle_count < 2000 ? idle_count : 2000))
fi

e2e_start_standin stats --users 100
e2e_start_mailtally held --dovecot.socket-path="$STANDIN_SOCKET"
e2e_warm_up_threads "$MT_URL"
rest_fds=$(find "/proc/$MT_PID/fd" -mindepth 1 -maxdepth 1 | wc -l)
rest_threads=$(awk '/^Threads:/ { print $2 }' "/proc/$MT_PID/status")
echo "at rest: $rest_fds descriptors, $rest_threads threads"

# run_clients NAME MODE ARGS...: hostile_clients.py with its figures printed.
run_clients() {
  local name=$1
  shift
  local status
  python3 "$LOAD_DIR/hostile_clients.py" "$@" >"$E2E_WORK/$name" 2>&1
  status=$?
  check "$name: $(grep -v '^[a-z_]* [0-9./]*$' "$E2E_WORK/$name" | head -c 2000)" test "$status" -eq 0
  grep -v '^problem' "$E2E_WORK/$name" | sed "s/^/$name: /"
}

run_clients 'idle keep-alive connections' idle "$MT_PORT" "$MT_PID" "$idle_count"
run_clients 'silent connections' silent "$MT_PORT" "$MT_PID" "$silent_count"
run_clients 'half request heads' half "$MT_PORT" "$MT_PID" 500

threads() { awk '/^Threads:/ { print $2 }' "/proc/$MT_PID/status"; }
for ((i = 0; i < (HANDLER_IDLE_SECONDS + 15) * 10; i++)); do
  [ "$(threads)" -le "$rest_threads" ] && break
  sleep 0.1
done
check "threads back at rest ($(threads), $rest_threads at rest)" test "$(threads)" -le "$rest_threads"
check_eq 'descriptors back at rest' "$(find "/proc/$MT_PID/fd" -mindepth 1 -maxdepth 1 | wc -l)" \
  "$rest_fds"
check 'mailtally still runs' kill -0 "$MT_PID"
check_eq 'nothing logged' "$(wc -c <"$MT_LOG")" 0

e2e_finish
