#!/usr/bin/env bash
# Runs the exporter's collector against a private real Dovecot for the scopes user, domain, ip
# and global, and checks that every reply parsed into samples with dovecot_up 1.
# Exits 77 (skipped) without root or without Dovecot.
set -euo pipefail

collect_once=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v dovecot >/dev/null; then
  echo "skipped: needs root and an installed dovecot" >&2
  exit 77
fi

env_sh=$here/dovecot-env.sh
dir=$(mktemp -d)
. "$here/../common/sanitizer_reports.sh"
sanitizer_reports_watch "$dir/sanitizer-reports"
trap 'status=$?; "$env_sh" stop "$dir"; sanitizer_reports_check || status=1; rm -rf "$dir"; exit $status' EXIT
trap 'exit 1' INT TERM
"$env_sh" start "$dir" >/dev/null
. "$dir/env"

# An idle server answers every level with an empty table: a success without samples.
"$collect_once" "$STATS_SOCKET" user >"$dir/idle.txt"
grep -qx 'dovecot_up label:<name:"scope" value:"user" > gauge:<value:1 > ' "$dir/idle.txt"
[ "$(wc -l <"$dir/idle.txt")" -eq 1 ]

"$env_sh" login "$dir" alice@example.org bob@example.org
"$env_sh" login "$dir" --from 127.0.0.2 carol@example.net
sleep 1.2  # resource counters arrive with the next refresh

"$collect_once" "$STATS_SOCKET" user,domain,ip,global >"$dir/samples.txt" 2>"$dir/log.txt"
if [ -s "$dir/log.txt" ]; then
  echo "the collector logged:" >&2
  cat "$dir/log.txt" >&2
  exit 1
fi

expect() {
  if ! grep -qF -- "$1" "$dir/samples.txt"; then
    echo "missing: $1" >&2
    cat "$dir/samples.txt" >&2
    exit 1
  fi
}
for scope in user domain ip global; do
  expect "dovecot_up label:<name:\"scope\" value:\"$scope\" > gauge:<value:1 > "
done
expect 'dovecot_user_num_logins label:<name:"user" value:"alice@example.org" > untyped:<value:1 > '
expect 'dovecot_domain_num_logins label:<name:"domain" value:"example.org" > untyped:<value:2 > '
expect 'dovecot_ip_num_logins label:<name:"ip" value:"127.0.0.2" > untyped:<value:1 > '
expect 'dovecot_global_num_logins untyped:<value:3 > '

# 28 value columns per user, 29 per domain and ip row, 29 global columns, 4 health samples.
count=$(wc -l <"$dir/samples.txt")
if [ "$count" -ne $((3 * 28 + 2 * 29 + 2 * 29 + 29 + 4)) ]; then
  echo "unexpected sample count $count" >&2
  exit 1
fi
