#!/usr/bin/env bash
# Builds mailtally and runs it on its default address (:9166), pointed at the bundled stand-in
# statistics service with a demo table of 25 users, unless a real Dovecot socket is given:
#   bash scripts/run.sh                                  # stand-in, scopes user,domain,ip,global
#   bash scripts/run.sh --dovecot.socket-path=/run/dovecot/old-stats --dovecot.scopes=user
# Any arguments are passed to mailtally. Prints the address once mailtally answers there.
# SIGINT (Ctrl-C), SIGTERM and SIGHUP stop both; when mailtally ends by itself (the port is
# taken, say), the script ends with its status. MAILTALLY_BUILD_DIR overrides the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${MAILTALLY_BUILD_DIR:-build}
# A folder configured before, by scripts/test.sh say, is built as it stands: configuring it
# again here would turn its tests off.
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  # Tests and benchmarks need more packages than running does (scripts/install-deps.sh --test).
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMAILTALLY_BUILD_TESTS=OFF -DMAILTALLY_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" --target mailtally mailtally-stats-standin

# The value of flag $1 in the arguments after it, written after "=" or as the next word.
flag_value() {
  local flag=$1
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      "$flag="*) printf '%s' "${1#*=}" && return 0 ;;
      "$flag") printf '%s' "${2-}" && return 0 ;;
    esac
    shift
  done
  return 0
}

# The port of a TCP socket that process $1 listens on; nothing while it has none.
listening_port() {
  local fd link inodes=" " local_address state inode
  for fd in "/proc/$1/fd/"*; do
    link=$(readlink "$fd" 2>/dev/null) || continue
    if [[ $link == "socket:["*"]" ]]; then
      inodes+="${link:8:-1} "
    fi
  done
  # Columns: number, local address:port in hex, remote address, state (0A listens), ..., inode.
  while read -r _ local_address _ state _ _ _ _ _ inode _; do
    if [ "$state" = 0A ] && [[ $inodes == *" $inode "* ]]; then
      echo $((16#${local_address##*:}))
      return 0
    fi
  done < <(cat "/proc/$1/net/tcp" "/proc/$1/net/tcp6" 2>/dev/null)
  return 0
}

# Stops every process started here, SIGKILL for one still running 5 s after SIGTERM, and removes
# the stand-in's folder.
# shellcheck disable=SC2086,SC2317 # one word per process; called from the traps
stop_all() {
  local pids i
  pids=$(jobs -p)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      kill -0 $pids 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL $pids 2>/dev/null || true
    wait || true
  fi
  if [ -n "${runtime_dir-}" ]; then
    rm -rf "$runtime_dir"
  fi
}
trap stop_all EXIT
# mailtally runs in the background so that a signal to this script is handled at once, not
# when mailtally has ended; the script then ends by the same signal.
for signal in INT TERM HUP; do
  # shellcheck disable=SC2064 # the signal's name is meant to be fixed here
  trap "stop_all; trap - EXIT $signal; kill -s $signal \$\$" "$signal"
done

arguments=("$@")
if [[ " $* " != *" --dovecot.socket-path"* ]]; then
  runtime_dir=$(mktemp -d)
  socket="$runtime_dir/stats"
  "$build_dir/tools/stats_standin/mailtally-stats-standin" --socket "$socket" --users 25 \
    >"$runtime_dir/standin.log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 200); do
    [ -S "$socket" ] && break
    if ! kill -0 "$standin_pid" 2>/dev/null; then
      echo "mailtally: the stand-in statistics service did not start:" >&2
      cat "$runtime_dir/standin.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  arguments=(--dovecot.socket-path="$socket" --dovecot.scopes="user,domain,ip,global" "${arguments[@]}")
fi

listen_address=$(flag_value --web.listen-address "$@")
listen_address=${listen_address:-:9166}
telemetry_path=$(flag_value --web.telemetry-path "$@")
telemetry_path=${telemetry_path:-/metrics}
host=${listen_address%:*}
case $host in
  "" | 0.0.0.0 | "[::]") host=localhost ;;
esac

"$build_dir/cmd/mailtally/mailtally" "${arguments[@]}" &
mailtally_pid=$!
# The port is read from mailtally's own listening socket: it may differ from the one asked for
# (port 0, a service name), and another process may hold the one asked for.
answered=
for ((i = 0; i < 1200; i++)); do
  kill -0 "$mailtally_pid" 2>/dev/null || break
  port=$(listening_port "$mailtally_pid")
  if [ -n "$port" ] && curl -gs --noproxy "*" -o /dev/null --max-time 1 "http://$host:$port/"; then
    echo "mailtally: serving on http://$host:$port$telemetry_path (Ctrl-C stops)" >&2
    answered=yes
    break
  fi
  sleep 0.05
done
if [ -z "$answered" ] && kill -0 "$mailtally_pid" 2>/dev/null; then
  echo "mailtally: started, but does not answer on http://$host:${port:-?}/ (Ctrl-C stops)" >&2
fi
status=0
wait "$mailtally_pid" || status=$?
exit "$status"
