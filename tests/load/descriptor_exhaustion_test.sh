#!/usr/bin/env bash
# mailtally out of descriptors: it logs each failed accept, backs off, still serves the
# connections it has (a scrape reports dovecot_up 0 with the system's reason), and recovers by
# itself once descriptors come free.
# Usage: descriptor_exhaustion_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"
LOAD_DIR=$(cd "$(dirname "$0")" && pwd)
readonly LOAD_DIR

if [ "${MAILTALLY_SANITIZE_ADDRESS-0}" = 1 ]; then
  # The address sanitizer needs free descriptors of its own to report, and misreports without.
  echo 'skipped: the address sanitizer cannot run out of descriptors'
  exit 77
fi

e2e_start_standin stats --users 20
soft=$(ulimit -Sn)
ulimit -Sn 64
e2e_start_mailtally starved --dovecot.socket-path="$STANDIN_SOCKET"
ulimit -Sn "$soft"

python3 "$LOAD_DIR/hostile_clients.py" exhaust "$MT_PORT" "$MT_PID" "$MT_LOG" \
  "$STANDIN_SOCKET" 100 >"$E2E_WORK/exhaust" 2>&1
status=$?
check "out of descriptors: $(grep -v '^[a-z_]* [0-9a-z.,/]*$' "$E2E_WORK/exhaust" | head -c 3000)" \
  test "$status" -eq 0
grep -v '^problem' "$E2E_WORK/exhaust" | sed 's/^/out of descriptors: /'
check 'mailtally still runs' kill -0 "$MT_PID"

e2e_finish
