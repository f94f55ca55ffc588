#!/usr/bin/env bash
# A long run of sequential scrapes of a 1,000-user server: resident memory, descriptors and
# threads do not grow. wrk adds the latency of back-to-back scrapes.
# Usage: long_run_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"
LOAD_DIR=$(cd "$(dirname "$0")" && pwd)
readonly LOAD_DIR

# A sanitizer build scrapes several times slower: fewer users then. Its allocator is not the
# program's own (it keeps freed memory in quarantine, and its own records grow), so resident
# memory says nothing about growth there.
users=1000 memory_check=yes
if [ "${MAILTALLY_SANITIZED-0}" = 1 ]; then
  users=200 memory_check=no
fi
e2e_start_standin stats --users "$users"
e2e_start_mailtally long --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global
threads() { awk '/^Threads:/ { print $2 }' "/proc/$MT_PID/status"; }

python3 "$LOAD_DIR/sequential_scrapes.py" "$MT_PORT" "$MT_PID" 300 3 "$memory_check" \
  >"$E2E_WORK/run" 2>&1
status=$?
check "300 sequential scrapes: $(grep -v '^[a-z_]* [0-9.]*$' "$E2E_WORK/run" | head -c 2000)" \
  test "$status" -eq 0
sed 's/^/300 sequential scrapes: /' "$E2E_WORK/run"
threads_after_run=$(threads)

wrk -t 1 -c 1 -d 5s --timeout 30s --latency "$MT_URL/metrics" >"$E2E_WORK/wrk" 2>&1
check 'wrk: back-to-back scrapes without errors' sh -c \
  "! grep -q 'Non-2xx\|Socket errors' '$E2E_WORK/wrk'"
echo "back-to-back scrapes (wrk, one connection):" \
  "$(awk '/requests in/ { sub(/,$/, "", $4); print $1 " scrapes in " $4 }' "$E2E_WORK/wrk")," \
  "latency" \
  "$(awk '$1 ~ /^(50|90|99)%$/ { printf "p%s %s ", substr($1, 1, length($1) - 1), $2 }' \
    "$E2E_WORK/wrk")"
check "threads: no more after the run than after the warm-up ($(threads), $threads_after_run)" \
  test "$(threads)" -le "$threads_after_run"
# wrk closes its connection at the end of its run, maybe with a scrape still in flight, which
# then stops and says its client went away; nothing else may be logged.
check_eq 'nothing logged but a scrape whose client left' \
  "$(grep -v "the scrape's client went away" "$MT_LOG")" ""

e2e_finish
