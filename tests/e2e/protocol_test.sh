#!/usr/bin/env bash
# The HTTP server towards clients that curl cannot imitate, over a raw socket: "*" targets,
# unparsable and oversized requests, HEAD without a body, and persistent connections under
# HTTP/1.0 and HTTP/1.1.
# Usage: protocol_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

e2e_start_standin stats --users 2
e2e_start_mailtally default --dovecot.socket-path="$STANDIN_SOCKET"
readonly REPLY=$E2E_WORK/reply

# exchange REQUEST [raw_http.py options]: sends the bytes (printf escapes allowed) and keeps the
# reply in $REPLY; sets CLOSED to yes when the server closed the connection.
exchange() {
  local request=$1
  shift
  # shellcheck disable=SC2059
  printf "$request" | python3 "$E2E_DIR/raw_http.py" "$MT_PORT" "$@" >"$REPLY"
  case $? in
    0) CLOSED=yes ;;
    3) CLOSED=no ;;
    *) CLOSED=error ;;
  esac
}

# The landing page ends without a line feed, so a status line may follow on the same line.
status_lines() {
  grep -a -o 'HTTP/1\.[01] [0-9][0-9][0-9] ' "$REPLY" | wc -l
}

first_status() {
  head -n 1 "$REPLY" | tr -d '\r'
}

reply_header() {
  tr -d '\r' <"$REPLY" | sed '/^$/q' | grep -i "^$1:" | head -n 1 | sed 's/^[^:]*: *//'
}

# The number of bytes after the first blank line that ends a header.
bytes_after_header() {
  python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
end = data.find(b"\r\n\r\n")
print(len(data) - end - 4 if end >= 0 else -1)' "$REPLY"
}

exchange 'OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'OPTIONS *: status' "$(first_status)" 'HTTP/1.1 200 OK'
check_eq 'OPTIONS *: content length' "$(reply_header Content-Length)" 0
check_eq 'OPTIONS *: no body' "$(bytes_after_header)" 0

# A short body of OPTIONS * is read and dropped: the next request on the connection is served.
exchange 'OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'OPTIONS * with a body: both requests answered' "$(status_lines)" 2
# A body of more than 4,096 bytes is not read: the answer comes, then the connection ends.
exchange "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n$(head -c 5000 /dev/zero | tr '\0' a)GET / HTTP/1.1\r\nHost: x\r\n\r\n"
check_eq 'OPTIONS * with a long body: one answer' "$(status_lines)" 1
check_eq 'OPTIONS * with a long body: then closed' "$CLOSED" yes

exchange 'GET * HTTP/1.1\r\nHost: x\r\n\r\n'
check_eq 'GET *: status' "$(first_status)" 'HTTP/1.1 400 Bad Request'
check_eq 'GET *: connection close' "$(reply_header Connection)" close
check_eq 'GET *: the connection is closed' "$CLOSED" yes

# CONNECT is routed on its target as it stands; an authority is no path and matches nothing.
exchange 'CONNECT 127.0.0.1:80 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'CONNECT without a path: status' "$(first_status)" 'HTTP/1.1 404 Not Found'
check_eq 'CONNECT without a path: body' "$(tail -c 19 "$REPLY")" '404 page not found'

for garbage in '\x00\x01\x02 what\r\n\r\n' 'GET\r\n\r\n' \
  'GET / HTTP/1.1\r\nno colon here\r\n\r\n'; do
  exchange "$garbage"
  check_eq "garbage $garbage: status" "$(first_status)" 'HTTP/1.1 400 Bad Request'
  check_eq "garbage $garbage: the connection is closed" "$CLOSED" yes
done

exchange '' --oversized-header
check_eq 'oversized header: status' "$(first_status)" 'HTTP/1.1 431 Request Header Fields Too Large'
check_eq 'oversized header: the connection is closed' "$CLOSED" yes

exchange 'HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'HEAD /: status' "$(first_status)" 'HTTP/1.1 200 OK'
check_eq 'HEAD /: content length' "$(reply_header Content-Length)" "$(landing_page /metrics | wc -c)"
check_eq 'HEAD /: no body' "$(bytes_after_header)" 0
exchange 'HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'HEAD /metrics: status' "$(first_status)" 'HTTP/1.1 200 OK'
check_eq 'HEAD /metrics: no body' "$(bytes_after_header)" 0

# HTTP/1.0 closes after one response unless the client asks to keep the connection.
exchange 'GET / HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n'
check_eq 'HTTP/1.0: one response' "$(status_lines)" 1
check_eq 'HTTP/1.0: then closed' "$CLOSED" yes
exchange 'GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n'
check_eq 'HTTP/1.0 keep-alive: both answered' "$(status_lines)" 2
check_eq 'HTTP/1.0 keep-alive: closed after the second' "$CLOSED" yes
exchange 'GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n' --idle 0.5
check_eq 'HTTP/1.0 keep-alive: the connection stays open' "$CLOSED" no

# HTTP/1.1 is persistent by default: pipelined requests are answered in order.
exchange 'GET /metrics HTTP/1.1\r\nHost: x\r\n\r\nGET /debug/vars HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n'
check_eq 'HTTP/1.1: three pipelined requests answered' "$(status_lines)" 3
check 'HTTP/1.1: the metrics came first' grep -a -q '^dovecot_up{scope="user"} 1' "$REPLY"
check_eq 'HTTP/1.1: closed when asked' "$CLOSED" yes

e2e_finish
