# shellcheck shell=bash disable=SC2034 # the variables set here are read by the tests
# Shared harness for the end-to-end tests: sourced, not run.
#
#   . lib.sh; e2e_init MAILTALLY STANDIN
#
# sets up a scratch directory and an EXIT trap that stops every process started through it,
# on every way out. Then:
#   e2e_start_standin NAME [ARGS...]     stand-in stats service on $E2E_WORK/NAME.sock
#   e2e_start_mailtally NAME [ARGS...]   mailtally on 127.0.0.1:<free port>, waited for
#   e2e_spawn NAME COMMAND...            any other helper process
#   e2e_on_exit COMMAND...               more to do on exit, e.g. stop a Dovecot
#   fetch [CURL ARGS...] URL             one request; status, headers and body kept
#   check DESCRIPTION COMMAND...         one assertion; e2e_finish reports the count
#
# Everything listens on 127.0.0.1 and every wait is bounded.

# The stand-in's clock: its tables are then the same on every run.
readonly E2E_STANDIN_TIME=1797900000
readonly E2E_WAIT_SECONDS=10

e2e_pids=()
e2e_exit_commands=()
e2e_passed=0
e2e_failed=0

# e2e_init MAILTALLY [STANDIN]
e2e_init() {
  MAILTALLY=$(realpath "$1")
  STANDIN=$(realpath "${2:-/nonexistent}")
  [ -x "$MAILTALLY" ] || { echo "not an executable: $1" >&2; exit 1; }
  [ $# -lt 2 ] || [ -x "$STANDIN" ] || { echo "not an executable: $2" >&2; exit 1; }
  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/mailtally-e2e.XXXXXX")
  trap e2e_cleanup EXIT
  # A signal ends the script through the EXIT trap, so the children go too.
  trap 'exit 143' TERM
  trap 'exit 130' INT
  E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
}

# Runs COMMAND... on exit, before the processes are stopped (for services that stop otherwise).
e2e_on_exit() {
  e2e_exit_commands+=("$(printf '%q ' "$@")")
}

e2e_cleanup() {
  local pid command
  for command in "${e2e_exit_commands[@]}"; do
    eval "$command"
  done
  for pid in "${e2e_pids[@]}"; do
    e2e_stop "$pid"
  done
  rm -rf "$E2E_WORK"
}

# Stops one process started here: SIGTERM, then SIGKILL after five seconds.
e2e_stop() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

# Starts any other helper in the background, with its output in $E2E_WORK/NAME.log, to be
# stopped with the rest. Sets SPAWNED_PID.
e2e_spawn() {
  local name=$1
  shift
  "$@" >"$E2E_WORK/$name.log" 2>&1 &
  SPAWNED_PID=$!
  e2e_pids+=("$SPAWNED_PID")
}

e2e_free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# Starts the stand-in with a fixed clock and waits for its "serving" line.
# Sets STANDIN_SOCKET and STANDIN_PID.
e2e_start_standin() {
  local name=$1 i
  shift
  STANDIN_SOCKET=$E2E_WORK/$name.sock
  "$STANDIN" --socket "$STANDIN_SOCKET" --time "$E2E_STANDIN_TIME" "$@" \
    >"$E2E_WORK/$name.out" 2>"$E2E_WORK/$name.err" &
  STANDIN_PID=$!
  e2e_pids+=("$STANDIN_PID")
  for ((i = 0; i < E2E_WAIT_SECONDS * 20; i++)); do
    grep -q ': serving ' "$E2E_WORK/$name.out" && return 0
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the stand-in did not start: $(cat "$E2E_WORK/$name.err")" >&2
  exit 1
}

# Starts mailtally listening on a free loopback port, the given arguments after the listen
# address, and waits until it answers HTTP. Sets MT_PID, MT_PORT, MT_URL, and MT_OUT and
# MT_LOG (its standard output and error). Another process may take the port between choosing
# and binding it; then a new port is tried.
e2e_start_mailtally() {
  local name=$1 try
  shift
  MT_OUT=$E2E_WORK/$name.out
  MT_LOG=$E2E_WORK/$name.log
  for ((try = 1; try <= 3; try++)); do
    MT_PORT=$(e2e_free_port)
    MT_URL=http://127.0.0.1:$MT_PORT
    "$MAILTALLY" --web.listen-address="127.0.0.1:$MT_PORT" "$@" >"$MT_OUT" 2>"$MT_LOG" &
    MT_PID=$!
    e2e_pids+=("$MT_PID")
    if e2e_wait_http "$MT_URL/" "$MT_PID"; then
      return 0
    fi
    grep -q 'address already in use' "$MT_LOG" || break
  done
  echo "mailtally did not answer on $MT_URL; its standard error:" >&2
  cat "$MT_LOG" >&2
  exit 1
}

# Waits until URL answers with any HTTP status, or PID has gone, or the time is up.
e2e_wait_http() {
  local url=$1 pid=$2 i
  for ((i = 0; i < E2E_WAIT_SECONDS * 20; i++)); do
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Runs one curl request. Sets STATUS; the headers are in $E2E_WORK/headers and the body in
# $E2E_WORK/body. Paths are sent as written, without curl's own dot-segment cleaning.
fetch() {
  STATUS=$(curl -sS --path-as-is --max-time 20 -o "$E2E_WORK/body" -D "$E2E_WORK/headers" \
    -w '%{http_code}' "$@") || STATUS=curl-failed
}

# The value of a response header of the last fetch (first occurrence, name case-insensitive).
header() {
  tr -d '\r' <"$E2E_WORK/headers" |
    awk -v name="$(echo "$1" | tr '[:upper:]' '[:lower:]')" '
      { split($0, parts, ":"); key = tolower(parts[1]) }
      key == name { sub(/^[^:]*:[ \t]*/, ""); print; exit }'
}

has_header() {
  tr -d '\r' <"$E2E_WORK/headers" | grep -qi "^$1:"
}

body() {
  cat "$E2E_WORK/body"
}

# The landing page's exact bytes for a telemetry path.
landing_page() {
  printf '\n\t\t\t<html>\n\t\t\t<head><title>Mailtally</title></head>\n\t\t\t<body>\n'
  printf '\t\t\t<h1>Mailtally</h1>\n\t\t\t<p><a href='"'"'%s'"'"'>Metrics</a></p>\n' "$1"
  printf '\t\t\t</body>\n\t\t\t</html>'
}

# The value of one sample in a text-format body: sample SERIES FILE, where SERIES is the name
# with its labels exactly as written, e.g. 'dovecot_up{scope="user"}'.
sample() {
  awk -v series="$1" '$1 == series { print $2; found = 1; exit } END { exit !found }' "$2"
}

check() {
  local description=$1
  shift
  if "$@"; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL: %s\n' "$description" >&2
  fi
}

# check_eq DESCRIPTION ACTUAL EXPECTED: shows both values when they differ.
check_eq() {
  if [ "$2" == "$3" ]; then
    e2e_passed=$((e2e_passed + 1))
  else
    e2e_failed=$((e2e_failed + 1))
    printf 'FAIL: %s\n  expected: [%s]\n  actual:   [%s]\n' "$1" "$3" "$2" >&2
  fi
}

e2e_finish() {
  echo "$(basename "$0" .sh): $e2e_passed passed, $e2e_failed failed"
  [ "$e2e_failed" -eq 0 ]
}
