# shellcheck shell=bash disable=SC2034 # the variables set here are read by the tests
# Shared harness for the end-to-end tests: sourced, not run.
#
#   . lib.sh; e2e_init MAILTALLY STANDIN
#
# sets up a scratch directory and an EXIT trap that stops every process started through it,
# on every way out, and fails the test when one of them ended other than by that stop or when any
# process started by the test wrote a sanitizer report (printed then). Then:
#   e2e_start_standin NAME [ARGS...]     stand-in stats service on $E2E_WORK/NAME.sock
#   e2e_start_mailtally NAME [ARGS...]   mailtally on 127.0.0.1:<free port>, waited for
#   e2e_spawn NAME COMMAND...            any other helper process
#   e2e_stop PID                         stop one of them now (checked as at the end)
#   e2e_untrack PID                      forget one the test ends itself, e.g. kills on purpose
#   e2e_on_exit COMMAND...               more to do on exit, e.g. stop a Dovecot
#   fetch [CURL ARGS...] URL             one request; status, headers and body kept
#   check DESCRIPTION COMMAND...         one assertion; e2e_finish reports the count
#
# Everything listens on 127.0.0.1 and every wait is bounded.
#
# With MAILTALLY_E2E_TLS=1 mailtally speaks TLS: e2e_start_mailtally gives it a web
# configuration file with a certificate made for the run, MT_URL is https, and curl (through
# CURL_CA_BUNDLE) and tests/load's clients (through MAILTALLY_E2E_TLS_CA) trust it.

# The stand-in's clock: its tables are then the same on every run.
readonly E2E_STANDIN_TIME=1797900000
readonly E2E_WAIT_SECONDS=10
# How long a process may take to end after SIGTERM; a sanitizer's exit checks take a while.
readonly E2E_STOP_SECONDS=10

. "$(dirname "${BASH_SOURCE[0]}")/../common/sanitizer_reports.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../common/tls_certificates.sh"

e2e_pids=()
declare -gA e2e_names=()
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
  sanitizer_reports_watch "$E2E_WORK/sanitizer-reports"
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
  local status=$? pid command
  for command in "${e2e_exit_commands[@]}"; do
    eval "$command"
  done
  for pid in "${e2e_pids[@]}"; do
    e2e_stop "$pid" || status=1
  done
  sanitizer_reports_check || status=1
  rm -rf "$E2E_WORK"
  exit "$status"
}

# Stops one process started here: SIGTERM, then SIGKILL after E2E_STOP_SECONDS; then forgets it.
# Fails, and counts a failed check, unless it ended by that SIGTERM or with status 0, before or
# after it: a crash or a sanitizer's exit status is neither. A process not (or no longer)
# tracked is left alone.
e2e_stop() {
  local pid=$1 name i status
  [ -n "${e2e_names[$pid]+set}" ] || return 0
  name=${e2e_names[$pid]}
  if kill -TERM "$pid" 2>/dev/null; then
    for ((i = 0; i < E2E_STOP_SECONDS * 10; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -KILL "$pid" 2>/dev/null; then
      e2e_untrack "$pid"
      e2e_failed=$((e2e_failed + 1))
      printf 'FAIL: %s (pid %s) did not end within %s s of SIGTERM\n' "$name" "$pid" \
        "$E2E_STOP_SECONDS" >&2
      return 1
    fi
  fi
  wait "$pid" 2>/dev/null
  status=$?
  e2e_untrack "$pid"
  case $status in
    0 | 143) return 0 ;;
  esac
  e2e_failed=$((e2e_failed + 1))
  printf 'FAIL: %s (pid %s) ended with status %s\n' "$name" "$pid" "$status" >&2
  return 1
}

# Records a process started in the background, to be stopped and checked with the rest.
e2e_track() {
  e2e_pids+=("$1")
  e2e_names[$1]=$2
}

# Forgets a process whose end is the test's own business: one it kills on purpose, or a failed
# start that is retried. Waits for it.
e2e_untrack() {
  local pid kept=()
  wait "$1" 2>/dev/null
  for pid in "${e2e_pids[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  e2e_pids=("${kept[@]}")
  unset "e2e_names[$1]"
}

# e2e_spawn [--stdout-apart] NAME COMMAND...: starts a helper in the background, to be stopped
# with the rest, with its output in $E2E_WORK/NAME.log (with --stdout-apart its standard output
# in $E2E_WORK/NAME.out instead). Sets SPAWNED_PID.
e2e_spawn() {
  local out_file=
  if [ "$1" = --stdout-apart ]; then
    out_file=$E2E_WORK/$2.out
    shift
  fi
  local name=$1
  shift
  "$@" >"${out_file:-$E2E_WORK/$name.log}" 2>"$E2E_WORK/$name.log" &
  SPAWNED_PID=$!
  e2e_track "$SPAWNED_PID" "$name ($1)"
}

# e2e_warm_up_threads URL: scrapes share a pool of threads that keeps a few idle ones for the
# next scrapes and lets the others go after some seconds. Overlapping scrapes first have it keep
# all it will keep, and the wait lets the rest go: the resting thread count is then the same
# after any later scrape.
e2e_warm_up_threads() {
  local pids=() i
  for i in 1 2 3 4; do
    curl -s -o /dev/null --max-time 20 "$1/metrics" &
    pids+=($!)
  done
  wait "${pids[@]}"
  sleep 7
}

e2e_free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# e2e_wait_own_listener PID PORT: waits until process PID itself listens on TCP PORT; fails when
# it has gone or the time is up. A free port can be taken by a test running beside this one
# before the process binds it, and then the other's server would answer in its place.
e2e_wait_own_listener() {
  local pid=$1 port=$2 i
  for ((i = 0; i < E2E_WAIT_SECONDS * 20; i++)); do
    python3 - "$pid" "$port" <<'PY' && return 0
import os, sys
pid, port = sys.argv[1], int(sys.argv[2])
listening = set()
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
                    listening.add("socket:[%s]" % fields[9])
    except OSError:
        pass
try:
    links = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
except OSError:
    sys.exit(1)
sys.exit(0 if listening.intersection(links) else 1)
PY
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# e2e_spawn_listening [--stdout-apart] NAME COMMAND...: spawns COMMAND as e2e_spawn does, on a
# free loopback port that replaces each "{port}" in its arguments, and waits until the process
# itself listens there. Another process may take the port between choosing and binding it; the
# command then exits, and is started again on another port. Sets SPAWNED_PID and SPAWNED_PORT;
# fails when the process runs without listening or every try lost its port.
e2e_spawn_listening() {
  local apart=() try
  if [ "$1" = --stdout-apart ]; then
    apart=("$1")
    shift
  fi
  local name=$1
  shift
  for ((try = 1; try <= 3; try++)); do
    SPAWNED_PORT=$(e2e_free_port)
    e2e_spawn "${apart[@]}" "$name" "${@//\{port\}/$SPAWNED_PORT}"
    e2e_wait_own_listener "$SPAWNED_PID" "$SPAWNED_PORT" && return 0
    kill -0 "$SPAWNED_PID" 2>/dev/null && return 1
    e2e_untrack "$SPAWNED_PID"
  done
  return 1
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
  e2e_track "$STANDIN_PID" "stand-in $name"
  for ((i = 0; i < E2E_WAIT_SECONDS * 20; i++)); do
    grep -qs ': serving ' "$E2E_WORK/$name.out" && return 0
    kill -0 "$STANDIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "the stand-in did not start: $(cat "$E2E_WORK/$name.err")" >&2
  exit 1
}

# Starts mailtally listening on a free loopback port (e2e_spawn_listening), the given arguments
# after the listen address, and waits until it answers HTTP. Sets MT_PID, MT_PORT, MT_URL, and
# MT_OUT and MT_LOG (its standard output and error).
e2e_start_mailtally() {
  local name=$1 scheme=http tls=()
  shift
  MT_OUT=$E2E_WORK/$name.out
  MT_LOG=$E2E_WORK/$name.log
  if [ "${MAILTALLY_E2E_TLS-0}" = 1 ]; then
    e2e_tls_setup || exit 1
    scheme=https tls=(--web.config.file="$E2E_WORK/tls/web.yml")
  fi
  if e2e_spawn_listening --stdout-apart "$name" "$MAILTALLY" \
    --web.listen-address='127.0.0.1:{port}' "${tls[@]}" "$@"; then
    MT_PID=$SPAWNED_PID MT_PORT=$SPAWNED_PORT
    MT_URL=$scheme://127.0.0.1:$MT_PORT
    e2e_wait_http "$MT_URL/" "$MT_PID" && return 0
  fi
  echo "mailtally $name did not answer on a port of its own; its standard error:" >&2
  cat "$MT_LOG" >&2
  exit 1
}

# The certificate and web configuration file of the TLS mode, made once per test.
e2e_tls_setup() {
  local dir=$E2E_WORK/tls
  if [ ! -e "$dir/web.yml" ]; then
    mkdir -p "$dir" && tls_make_ca "$dir" ca && tls_make_certificate "$dir" server ca \
      IP:127.0.0.1 1 || return 1
    printf 'tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n' >"$dir/web.yml"
  fi
  export CURL_CA_BUNDLE=$dir/ca.pem MAILTALLY_E2E_TLS_CA=$dir/ca.pem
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
  tr -d '\r' <"$E2E_WORK/headers" | grep -i "^$1:" >/dev/null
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
