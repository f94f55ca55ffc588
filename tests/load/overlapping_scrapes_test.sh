#!/usr/bin/env bash
# Scrapes of a 10,000-user server under load: 50 at once all see the same Dovecot samples, and
# wrk's figures for scrapes and for the landing page under concurrent load.
# Usage: overlapping_scrapes_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"
LOAD_DIR=$(cd "$(dirname "$0")" && pwd)
readonly LOAD_DIR

# A sanitizer build needs several times the memory and time: a tenth of the users then.
users=10000
[ "${MAILTALLY_SANITIZED-0}" = 1 ] && users=1000
echo "$users users"
e2e_start_standin stats --users "$users"
for scope in user domain ip global; do
  python3 "$E2E_DIR/../dovecot/stats_client.py" fetch "$STANDIN_SOCKET" "$scope" \
    >"$E2E_WORK/$scope.txt"
done
e2e_start_mailtally burst --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global

started=$(date +%s%N)
fetch "$MT_URL/metrics"
echo "a scrape alone: $((($(date +%s%N) - started) / 1000000)) ms, $(($(wc -c <"$E2E_WORK/body") / 1000)) kB"
python3 "$LOAD_DIR/overlapping_scrapes.py" "$MT_PORT" 50 "$E2E_WORK/first.txt" \
  >"$E2E_WORK/burst"
check '50 overlapping scrapes: all answered, the same Dovecot samples' test $? -eq 0
sed 's/^/50 overlapping scrapes: /' "$E2E_WORK/burst"
most=$(awk '$1 == "most_in_flight" { print $2 }' "$E2E_WORK/burst")
check "50 overlapping scrapes: they overlapped ($most in flight at once)" test "${most:-0}" -gt 10
check '50 overlapping scrapes: the samples are those of the tables' python3 \
  "$E2E_DIR/table_samples.py" "$E2E_WORK/first.txt" "user=$E2E_WORK/user.txt" \
  "domain=$E2E_WORK/domain.txt" "ip=$E2E_WORK/ip.txt" "global=$E2E_WORK/global.txt"
echo "after the burst: resident memory $(($(awk '/^VmRSS:/ { print $2 }' \
  "/proc/$MT_PID/status") / 1024)) MiB, peak $(($(awk '/^VmHWM:/ { print $2 }' \
  "/proc/$MT_PID/status") / 1024)) MiB"

# wrk_figures NAME WRK ARGS...: runs wrk and prints its request rate and latency percentiles.
wrk_figures() {
  local name=$1
  shift
  wrk "$@" >"$E2E_WORK/wrk" 2>&1
  check "$name: wrk ran" test $? -eq 0
  check "$name: no errors" sh -c "! grep -q 'Non-2xx\|Socket errors' '$E2E_WORK/wrk'"
  echo "$name: $(awk '/^Requests\/sec/ { print $2 " requests/s" }' "$E2E_WORK/wrk"), latency" \
    "$(awk '$1 ~ /^(50|90|99)%$/ { printf "p%s %s ", substr($1, 1, length($1) - 1), $2 }' \
      "$E2E_WORK/wrk")"
}

wrk_figures 'scrapes, 8 at a time' -t 2 -c 8 -d 3s --timeout 30s --latency "$MT_URL/metrics"

# The landing page under 100 concurrent clients, with a scrape beside them.
wrk -t 2 -c 100 -d 4s --timeout 10s --latency "$MT_URL/" >"$E2E_WORK/wrk-landing" 2>&1 &
wrk_pid=$!
sleep 1
started=$(date +%s%N)
fetch "$MT_URL/metrics"
echo "a scrape while wrk loads the landing page: $((($(date +%s%N) - started) / 1000000)) ms"
check_eq 'a scrape beside the landing page load: status' "$STATUS" 200
check 'a scrape beside the landing page load: Dovecot samples' cmp -s "$E2E_WORK/first.txt" \
  <(sed '/^# HELP mailtally_/,$d' "$E2E_WORK/body")
wait "$wrk_pid"
check 'landing page load: no errors' sh -c "! grep -q 'Non-2xx\|Socket errors' '$E2E_WORK/wrk-landing'"
echo "landing page, 100 clients: $(awk '/^Requests\/sec/ { print $2 " requests/s" }' \
  "$E2E_WORK/wrk-landing"), latency $(awk '$1 ~ /^(50|90|99)%$/ { printf "p%s %s ", \
  substr($1, 1, length($1) - 1), $2 }' "$E2E_WORK/wrk-landing")"

e2e_finish
