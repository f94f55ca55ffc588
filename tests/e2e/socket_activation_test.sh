#!/usr/bin/env bash
# Serving on a socket handed over the way systemd does it, with systemd's own
# systemd-socket-activate: the metrics come through the inherited socket, the listen address is
# left alone, and a start without a usable socket is one log line and exit status 1.
# Usage: socket_activation_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

readonly STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly OUT=$E2E_WORK/run.out ERR=$E2E_WORK/run.err

# run_to_exit COMMAND...: runs it expecting it to end by itself. Sets EXIT_STATUS.
run_to_exit() {
  timeout 10 "$@" >"$OUT" 2>"$ERR"
  EXIT_STATUS=$?
}

# check_startup_error DESCRIPTION MESSAGE COMMAND...: one log line with MESSAGE, status 1.
check_startup_error() {
  local description=$1 message=$2
  shift 2
  run_to_exit "$@"
  check_eq "$description: exit status" "$EXIT_STATUS" 1
  check "$description: the log line ($(cat "$ERR"))" grep -Eqx "$STAMP $message" "$ERR"
  check_eq "$description: one line on standard error" "$(wc -l <"$ERR")" 1
  check_eq "$description: nothing on standard output" "$(wc -c <"$OUT")" 0
}

check_startup_error 'no socket handed over' \
  'systemd socket: none handed over: LISTEN_PID is not set' "$MAILTALLY" --web.systemd-socket
# LISTEN_PID is the shell's, which exec makes mailtally's.
check_startup_error 'descriptor 3 is not a socket' \
  'systemd socket: descriptor 3: socket operation on non-socket' \
  bash -c 'LISTEN_PID=$$ LISTEN_FDS=1 exec "$0" --web.systemd-socket 3</dev/null' "$MAILTALLY"

if ! command -v systemd-socket-activate >/dev/null; then
  echo "not run: systemd-socket-activate is not installed (it comes with systemd)" >&2
  e2e_finish
  exit
fi

e2e_start_standin stats --users 2
port=$(e2e_free_port)
unused_port=$(e2e_free_port)
e2e_spawn activated systemd-socket-activate --listen="127.0.0.1:$port" \
  "$MAILTALLY" --web.systemd-socket --web.listen-address="127.0.0.1:$unused_port" \
  --dovecot.socket-path="$STANDIN_SOCKET"
activated_pid=$SPAWNED_PID
check 'serves on the handed-over socket' e2e_wait_http "http://127.0.0.1:$port/" "$activated_pid"
fetch "http://127.0.0.1:$port/metrics"
check_eq 'a scrape through it: status' "$STATUS" 200
check_eq 'a scrape through it: dovecot_up' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
check 'a scrape through it: the table' \
  grep -q '^dovecot_user_num_logins{user="user1@example.net"} ' "$E2E_WORK/body"
check 'the listen address is not bound' \
  bash -c '! curl -s -o /dev/null --max-time 2 "$1"' _ "http://127.0.0.1:$unused_port/"
# systemd-socket-activate says what it does, up to the exec of mailtally.
check_eq 'mailtally logs nothing' "$(sed '1,/^Execing /d' "$E2E_WORK/activated.log")" ''

e2e_finish
