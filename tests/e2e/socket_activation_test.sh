#!/usr/bin/env bash
# Serving on a socket handed over the way systemd does it, with systemd's own
# systemd-socket-activate: the metrics come through the inherited socket, and the listen
# address is left alone.
# Usage: socket_activation_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

if ! command -v systemd-socket-activate >/dev/null; then
  echo "systemd-socket-activate is not installed (scripts/install-deps.sh --test installs it)" >&2
  exit 1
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
