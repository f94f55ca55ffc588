#!/usr/bin/env bash
# One mailtally process against a statistics service that misbehaves in every way it can: a
# stall and a close in the middle of a table, garbage, a line of 10 MB, a slow table of
# 1,000,000 rows, no socket, a socket nobody listens on, a service that restarts. After each:
# the scrape answers, the log names the cause, every sample that can be kept is there, and the
# process's descriptors and threads are back at rest.
# Usage: faults_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"

readonly STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly SCOPES=user,domain,global
readonly SOCKET=$E2E_WORK/stats.sock
readonly BODY=$E2E_WORK/body
readonly STATS_CLIENT=$E2E_DIR/../dovecot/stats_client.py
readonly KEPT=$(dirname "$0")/kept_samples.py
FAULTS_DIR=$(cd "$(dirname "$0")" && pwd)
readonly FAULTS_DIR

# (re)start_service ARGS...: the stand-in on $SOCKET, replacing the one before.
restart_service() {
  [ -z "${STANDIN_PID-}" ] || e2e_stop "$STANDIN_PID"
  e2e_start_standin stats --time "$E2E_STANDIN_TIME" --users 200 "$@"
}

# reply SCOPE FILE [TIMEOUT]: what the service sends for the scope, however it ends.
reply() {
  python3 "$STATS_CLIENT" fetch "$SOCKET" "$1" --timeout "${3:-5}" >"$2" 2>/dev/null
  return 0
}

descriptors() { find "/proc/$MT_PID/fd" -mindepth 1 -maxdepth 1 | wc -l; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$MT_PID/status"; }

# at_rest CASE: waits (bounded) until descriptors and threads are back at their resting counts.
at_rest() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(descriptors)" -eq "$REST_FDS" ] && [ "$(threads)" -le "$REST_THREADS" ] && break
    sleep 0.1
  done
  check_eq "$1: descriptors back at rest" "$(descriptors)" "$REST_FDS"
  check "$1: threads back at rest ($(threads), resting $REST_THREADS)" \
    test "$(threads)" -le "$REST_THREADS"
  check "$1: mailtally still runs" kill -0 "$MT_PID"
}

# scrape CASE [CURL ARGS...]: one scrape; the log lines it adds go to $E2E_WORK/new-log.
scrape() {
  local name=$1 lines_before started
  shift
  lines_before=$(wc -l <"$MT_LOG")
  started=$(date +%s%N)
  fetch "$@" "$MT_URL/metrics"
  SCRAPE_MS=$((($(date +%s%N) - started) / 1000000))
  tail -n +"$((lines_before + 1))" "$MT_LOG" >"$E2E_WORK/new-log"
  check_eq "$name: the scrape answers" "$STATUS" 200
  echo "$name: scrape took ${SCRAPE_MS} ms"
}

# logged CASE REASON...: the scrape logged one line for each reason, in order.
logged() {
  local name=$1 reason expected=
  shift
  for reason in "$@"; do
    expected+="Failed to scrape socket: $reason"$'\n'
  done
  check_eq "$name: the log names the cause" "$(sed -E "s#^$STAMP ##" "$E2E_WORK/new-log")" \
    "${expected%$'\n'}"
}

# kept CASE ARGS...: kept_samples.py on the last scrape.
kept() {
  local name=$1
  shift
  local status
  python3 "$KEPT" "$BODY" "$@" >"$E2E_WORK/kept" 2>&1
  status=$?
  check "$name: every sample that can be kept is there $(head -c 2000 "$E2E_WORK/kept")" \
    test "$status" -eq 0
}

restart_service
for scope in user domain global; do
  reply "$scope" "$E2E_WORK/good-$scope.txt"
done
readonly GOOD_USER=$E2E_WORK/good-user.txt GOOD_DOMAIN=$E2E_WORK/good-domain.txt
readonly GOOD_GLOBAL=$E2E_WORK/good-global.txt
e2e_start_mailtally faults --dovecot.socket-path="$SOCKET" --dovecot.scopes="$SCOPES"
scrape 'good service'
kept 'good service' --whole "user=$GOOD_USER" --whole "domain=$GOOD_DOMAIN" \
  --whole "global=$GOOD_GLOBAL"
e2e_warm_up_threads "$MT_URL"
REST_FDS=$(descriptors)
REST_THREADS=$(threads)
echo "at rest: $REST_FDS descriptors, $REST_THREADS threads"

# A stall in the middle of the user table: the read bound of 10 s ends it.
restart_service --misbehave=stall --misbehave-scopes=user
reply user "$E2E_WORK/stalled.txt" 1
scrape stall --max-time 40
check "stall: the read bound fired (${SCRAPE_MS} ms)" test "$SCRAPE_MS" -ge 9500
logged stall "read unix $SOCKET: i/o timeout"
kept stall --cut "user=$E2E_WORK/stalled.txt" --whole "domain=$GOOD_DOMAIN" \
  --whole "global=$GOOD_GLOBAL"
at_rest stall

# A close in the middle of a row: the end of the stream makes the cut row the last one.
restart_service --misbehave=close-early --misbehave-scopes=user
reply user "$E2E_WORK/closed.txt"
scrape close
logged close 'error while parsing rows: value count does not match column count'
kept close --cut "user=$E2E_WORK/closed.txt" --whole "domain=$GOOD_DOMAIN" \
  --whole "global=$GOOD_GLOBAL"
at_rest close

# Bytes of every value instead of a table.
restart_service --misbehave=garbage --misbehave-scopes=user,global
scrape garbage
check_eq 'garbage: two lines logged' "$(wc -l <"$E2E_WORK/new-log")" 2
check 'garbage: the user table has no columns' grep -Eqx \
  "$STAMP Failed to scrape socket: Input does not provide any columns" "$E2E_WORK/new-log"
check 'garbage: the global header is no metric names' grep -Eq \
  "^$STAMP Failed to scrape socket: invalid column name \".*\" in header: .* is not a valid metric name\$" \
  "$E2E_WORK/new-log"
kept garbage --none "user=$GOOD_USER" --whole "domain=$GOOD_DOMAIN" --none "global=$GOOD_GLOBAL"
at_rest garbage

# A line of 10 MB in the middle of the user table and as the value line of the global one.
restart_service --misbehave=long-line --misbehave-scopes=user,global
reply user "$E2E_WORK/long-user.txt"
reply global "$E2E_WORK/long-global.txt"
scrape 'long line'
logged 'long line' 'line too long: more than 65535 bytes without a line feed' \
  'line too long: more than 65535 bytes without a line feed'
kept 'long line' --cut "user=$E2E_WORK/long-user.txt" --whole "domain=$GOOD_DOMAIN" \
  --cut "global=$E2E_WORK/long-global.txt"
at_rest 'long line'

# 1,000,000 rows that take longer than the read bound to arrive, without a pause that long: 480
# pieces 25 ms apart, 12 s in pauses alone. A sanitizer build takes a tenth of the rows, in
# smaller pieces: as long, far less memory.
rows=1000000
if [ "${MAILTALLY_SANITIZED-0}" = 1 ]; then
  rows=100000
fi
mkdir -p "$E2E_WORK/tables"
awk -v rows="$rows" 'BEGIN {
  print "user\tnum_logins"
  for (i = 1; i <= rows; i++) print "u" i "@example.net\t" i
  print "" }' >"$E2E_WORK/tables/user.txt"
piece=$(($(wc -c <"$E2E_WORK/tables/user.txt") / 480 + 1))
restart_service --tables "$E2E_WORK/tables" --misbehave=slow --misbehave-scopes=user \
  --slow-piece "$piece" --slow-pause 25
scrape 'slow table' --max-time 50
check "slow table: longer than the read bound (${SCRAPE_MS} ms)" test "$SCRAPE_MS" -ge 10000
check_eq 'slow table: nothing logged' "$(wc -c <"$E2E_WORK/new-log")" 0
check_eq 'slow table: every row' "$(grep -c '^dovecot_user_num_logins{' "$BODY")" "$rows"
echo "slow table: $rows rows, answer of $(($(wc -c <"$BODY") / 1000000)) MB, mailtally's peak" \
  "resident memory $(($(awk '/^VmHWM:/ { print $2 }' "/proc/$MT_PID/status") / 1024)) MiB"
kept 'slow table' --whole "user=$E2E_WORK/tables/user.txt" --whole "domain=$GOOD_DOMAIN" \
  --whole "global=$GOOD_GLOBAL"
at_rest 'slow table'

# The service stops: its socket goes with it.
e2e_stop "$STANDIN_PID"
scrape 'no socket'
reason="dial unix $SOCKET: connect: no such file or directory"
logged 'no socket' "$reason" "$reason" "$reason"
kept 'no socket' --none "user=$GOOD_USER" --none "domain=$GOOD_DOMAIN" --none "global=$GOOD_GLOBAL"
at_rest 'no socket'

# The service comes back: the next scrape is whole again.
restart_service
scrape restarted
check_eq 'restarted: nothing logged' "$(wc -c <"$E2E_WORK/new-log")" 0
kept restarted --whole "user=$GOOD_USER" --whole "domain=$GOOD_DOMAIN" \
  --whole "global=$GOOD_GLOBAL"
at_rest restarted

# It dies without removing its socket, then restarts with other tables.
kill -KILL "$STANDIN_PID"
e2e_untrack "$STANDIN_PID"
check 'killed: the socket file stays' test -S "$SOCKET"
scrape 'stale socket'
reason="dial unix $SOCKET: connect: connection refused"
logged 'stale socket' "$reason" "$reason" "$reason"
kept 'stale socket' --none "user=$GOOD_USER" --none "domain=$GOOD_DOMAIN" \
  --none "global=$GOOD_GLOBAL"
at_rest 'stale socket'
restart_service --users 300
for scope in user domain global; do
  reply "$scope" "$E2E_WORK/other-$scope.txt"
done
scrape 'restarted with other tables'
kept 'restarted with other tables' --whole "user=$E2E_WORK/other-user.txt" \
  --whole "domain=$E2E_WORK/other-domain.txt" --whole "global=$E2E_WORK/other-global.txt"
at_rest 'restarted with other tables'

# A socket that is bound but never listens.
e2e_stop "$STANDIN_PID"
e2e_spawn unlistened python3 "$FAULTS_DIR/bound_socket.py" "$SOCKET" 120
for ((i = 0; i < 100; i++)); do
  [ -S "$SOCKET" ] && break
  sleep 0.05
done
scrape 'no listener'
logged 'no listener' "$reason" "$reason" "$reason"
at_rest 'no listener'

e2e_finish
