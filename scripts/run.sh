#!/usr/bin/env bash
# Builds mailtally and runs it on its default address (:9166), pointed at the bundled stand-in
# statistics service with a demo table of 25 users, unless a real Dovecot socket is given:
#   bash scripts/run.sh                                  # stand-in, scopes user,domain,ip,global
#   bash scripts/run.sh --dovecot.socket-path=/run/dovecot/old-stats --dovecot.scopes=user
# Any arguments are passed to mailtally. Stops both on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${MAILTALLY_BUILD_DIR:-build}
# Tests and benchmarks need more packages than running does (scripts/install-deps.sh --test).
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAILTALLY_BUILD_TESTS=OFF -DMAILTALLY_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target mailtally mailtally-stats-standin

arguments=("$@")
standin_pid=
if [[ " $* " != *" --dovecot.socket-path"* ]]; then
  runtime_dir=$(mktemp -d)
  socket="$runtime_dir/stats"
  "$build_dir/tools/stats_standin/mailtally-stats-standin" --socket "$socket" --users 25 \
    >"$runtime_dir/standin.log" 2>&1 &
  standin_pid=$!
  trap 'kill "$standin_pid" 2>/dev/null; rm -rf "$runtime_dir"' EXIT
  for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.05
  done
  arguments=(--dovecot.socket-path="$socket" --dovecot.scopes=user,domain,ip,global "${arguments[@]}")
fi

echo "mailtally: serving on http://localhost:9166/metrics (Ctrl-C stops)" >&2
"$build_dir/cmd/mailtally/mailtally" "${arguments[@]}"
