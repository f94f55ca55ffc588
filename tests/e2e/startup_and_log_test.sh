#!/usr/bin/env bash
# What the process says and how it ends: silence on a good start, refused telemetry paths,
# listening errors as log lines with exit status 1, and one log line per failed scope and scrape.
# Usage: startup_and_log_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

readonly STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly OUT=$E2E_WORK/run.out ERR=$E2E_WORK/run.err

# run_to_exit ARGS...: runs mailtally expecting it to end by itself. Sets EXIT_STATUS.
run_to_exit() {
  timeout 10 "$MAILTALLY" "$@" >"$OUT" 2>"$ERR"
  EXIT_STATUS=$?
}

# Telemetry paths that cannot be routed beside "/" and "/debug/vars".
for path in / '' /debug/vars; do
  run_to_exit --web.listen-address="127.0.0.1:$(e2e_free_port)" --web.telemetry-path="$path"
  check_eq "telemetry path '$path': exit status" "$EXIT_STATUS" 1
  check_eq "telemetry path '$path': one line on standard error" "$(wc -l <"$ERR")" 1
  check_eq "telemetry path '$path': nothing on standard output" "$(wc -c <"$OUT")" 0
done

e2e_start_standin stats --users 2
e2e_start_mailtally first --dovecot.socket-path="$STANDIN_SOCKET" --dovecot.scopes=user,global
for _ in 1 2 3; do
  fetch "$MT_URL/metrics"
done
fetch "$MT_URL/"
check_eq 'a good start and scrapes: nothing on standard output' "$(wc -c <"$MT_OUT")" 0
check_eq 'a good start and scrapes: nothing on standard error' "$(wc -c <"$MT_LOG")" 0

run_to_exit --web.listen-address="127.0.0.1:$MT_PORT"
check_eq 'second instance on the port: exit status' "$EXIT_STATUS" 1
check 'second instance on the port: the listen error as a log line' \
  grep -Eqx "$STAMP listen tcp 127.0.0.1:$MT_PORT: bind: address already in use" "$ERR"
check_eq 'second instance on the port: one line' "$(wc -l <"$ERR")" 1
check 'the first instance still serves' curl -sf -o /dev/null --max-time 5 "$MT_URL/"

run_to_exit --web.listen-address=127.0.0.1
check_eq 'listen address without port: exit status' "$EXIT_STATUS" 1
check 'listen address without port: a log line' grep -Eq "^$STAMP .*missing port in address" "$ERR"

# The switch without a socket from systemd: the start-up error, like the listening errors.
run_to_exit --web.systemd-socket
check_eq 'systemd socket, none handed over: exit status' "$EXIT_STATUS" 1
check 'systemd socket, none handed over: a log line' grep -Eqx \
  "$STAMP systemd socket: none handed over: LISTEN_PID is not set" "$ERR"
check_eq 'systemd socket, none handed over: one line' "$(wc -l <"$ERR")" 1

# A scope that cannot be queried: one log line per scrape, dovecot_up 0, and still status 200.
missing=$E2E_WORK/missing.sock
e2e_start_mailtally down --dovecot.socket-path="$missing"
for _ in 1 2 3; do
  fetch "$MT_URL/metrics"
done
check_eq 'socket down: status' "$STATUS" 200
check_eq 'socket down: dovecot_up' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 0
check 'socket down: no table samples' sh -c "! grep -q '^dovecot_user_' '$E2E_WORK/body'"
check_eq 'socket down: one log line per scrape' "$(wc -l <"$MT_LOG")" 3
check_eq 'socket down: every line in the log format' \
  "$(grep -Ecx "$STAMP Failed to scrape socket: dial unix $missing: connect: no such file or directory" "$MT_LOG")" 3

# The first scope fails (the stand-in closes on a scope it does not know), the second answers.
e2e_start_mailtally mixed --dovecot.socket-path="$STANDIN_SOCKET" --dovecot.scopes=nosuch,user
fetch "$MT_URL/metrics"
check_eq 'unknown scope first: its dovecot_up' "$(sample 'dovecot_up{scope="nosuch"}' "$E2E_WORK/body")" 0
check_eq 'unknown scope first: the next scope' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
check 'unknown scope first: the next scope has its table' \
  grep -q '^dovecot_user_num_logins{user="user1@example.net"} ' "$E2E_WORK/body"
check 'unknown scope first: logged' \
  grep -Eqx "$STAMP Failed to scrape socket: Failed to extract columns from input" "$MT_LOG"
check_eq 'unknown scope first: one line' "$(wc -l <"$MT_LOG")" 1

# A row with a field too many ends that scope's query with the rows count error.
e2e_start_standin malformed --users 2 --misbehave=malformed
e2e_start_mailtally malformed --dovecot.socket-path="$STANDIN_SOCKET"
fetch "$MT_URL/metrics"
check_eq 'malformed row: status' "$STATUS" 200
check_eq 'malformed row: dovecot_up' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 0
check 'malformed row: logged' grep -Eqx \
  "$STAMP Failed to scrape socket: error while parsing rows: value count does not match column count" \
  "$MT_LOG"

# A table that ends with the stream instead of an empty line is complete all the same.
e2e_start_standin unterminated --users 2 --misbehave=no-terminator
e2e_start_mailtally unterminated --dovecot.socket-path="$STANDIN_SOCKET"
fetch "$MT_URL/metrics"
check_eq 'table without its empty line: dovecot_up' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
check 'table without its empty line: the last row' \
  grep -q '^dovecot_user_num_logins{user="user2@example.net"} ' "$E2E_WORK/body"
check_eq 'table without its empty line: nothing logged' "$(wc -c <"$MT_LOG")" 0

e2e_finish
