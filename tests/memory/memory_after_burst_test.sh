#!/usr/bin/env bash
# After a burst of overlapping scrapes, mailtally's resident memory comes back within a few
# seconds to at most its idle size plus what one scrape took (and a small margin): one scrape's
# memory may be kept for the next, a burst's may not.
# Usage: memory_after_burst_test.sh MAILTALLY STANDIN [USERS [SCRAPES]]
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$1" "$2"
users=${3:-10000}
scrapes=${4:-30}
# No pipe into grep -q: a grep that quits at the first match can cut ldd off, and pipefail then
# calls the pipeline failed and runs the test under a sanitizer after all.
libraries=$(ldd "$MAILTALLY")
if [[ $libraries =~ lib(a|t)san ]]; then
  # A sanitizer's own allocator neither trims nor sizes memory as glibc's does.
  echo "skipped: $MAILTALLY is built with a sanitizer" >&2
  exit 77
fi
readonly MARGIN_KB=$((8 * 1024))
readonly SETTLE_SECONDS=10

e2e_start_standin stats --users "$users"
e2e_start_mailtally burst --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global

# Sizes in KiB from /proc: VmRSS now, VmHWM the most ever resident.
status_kb() {
  awk -v field="$1:" '$1 == field { print $2 }' "/proc/$MT_PID/status"
}
# One scrape as Prometheus asks for it, or plainly; writes the HTTP status to FILE.
scrape() {
  local file=$1
  shift
  curl -sS --max-time 120 -o /dev/null -w '%{http_code}' "$@" "$MT_URL/metrics" >"$file"
}

idle=$(status_kb VmRSS)
scrape "$E2E_WORK/first" -H 'Accept-Encoding: gzip'
check_eq 'the first scrape answers' "$(cat "$E2E_WORK/first")" 200
one_scrape=$(($(status_kb VmHWM) - idle))
after_one=$(status_kb VmRSS)
bound=$((idle + one_scrape + MARGIN_KB))

pids=()
for ((i = 0; i < scrapes; i++)); do
  if ((i % 2 == 0)); then
    scrape "$E2E_WORK/burst.$i" -H 'Accept-Encoding: gzip' &
  else
    scrape "$E2E_WORK/burst.$i" &
  fi
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid"
done
answered=$(cat "$E2E_WORK"/burst.* | tr -s '\n' ' ' | sed 's/200//g' | tr -d ' ')
check "all $scrapes overlapping scrapes answer 200" test -z "$answered"
burst_peak=$(status_kb VmHWM)
after_burst=$(status_kb VmRSS)

settled=$after_burst
for ((tenths = 0; tenths < SETTLE_SECONDS * 10; tenths++)); do
  settled=$(status_kb VmRSS)
  [ "$settled" -le "$bound" ] && break
  sleep 0.1
done

sleep 1
later=$(status_kb VmRSS)

printf 'users %d, %d overlapping scrapes (resident KiB):\n' "$users" "$scrapes"
printf '  idle %d, one scrape peaks %d above it, %d after it\n' "$idle" "$one_scrape" "$after_one"
printf '  burst peak %d, %d as it ends, %d after %d.%d s quiet (bound %d), %d a second later\n' \
  "$burst_peak" "$after_burst" "$settled" $((tenths / 10)) $((tenths % 10)) "$bound" "$later"
check "the burst held more than one scrape ($burst_peak > $bound KiB)" test "$burst_peak" -gt "$bound"
check "resident after the burst $settled KiB <= idle + one scrape + margin $bound KiB" \
  test "$settled" -le "$bound"

e2e_finish
