#!/usr/bin/env bash
# Captures real old-stats replies from a private Dovecot and checks that each is a well-formed
# table. With --update it also refreshes the parser fixtures:
#
#   sudo tests/dovecot/capture_real_replies.sh --update
#
# writes dovecot/testdata/real-{user,domain,ip,global,empty-level}.txt. Without it, the header
# of each capture must match the committed fixture's, so the fixtures keep showing what the
# installed Dovecot sends. Exits 77 (skipped) without root or without Dovecot.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
fixtures=$(cd "$here/../.." && pwd)/dovecot/testdata
update=false
[ "${1-}" = --update ] && update=true

if [ "$(id -u)" -ne 0 ] || ! command -v dovecot >/dev/null; then
  echo "skipped: needs root and an installed dovecot" >&2
  exit 77
fi

env_sh=$here/dovecot-env.sh
client=("python3" "$here/stats_client.py")
dir=$(mktemp -d)
trap '"$env_sh" stop "$dir"; rm -rf "$dir"' EXIT
trap 'exit 1' INT TERM

"$env_sh" start "$dir" >/dev/null
. "$dir/env"
mkdir "$dir/captured"

# A fresh server has no entries at any level yet.
"${client[@]}" fetch "$STATS_SOCKET" user >"$dir/captured/empty-level.txt"
if [ "$(od -An -c "$dir/captured/empty-level.txt" | tr -d ' ')" != '\n' ]; then
  echo "an idle server answered: $(od -c "$dir/captured/empty-level.txt")" >&2
  exit 1
fi
"${client[@]}" conversation "$STATS_SOCKET"

# Two addresses and two domains, so that the ip and domain tables hold more than one row.
"$env_sh" login "$dir" alice@example.org bob@example.org
"$env_sh" login "$dir" --from 127.0.0.2 carol@example.net

for ((i = 0; i < 100; i++)); do
  "${client[@]}" fetch "$STATS_SOCKET" user >"$dir/captured/user.txt"
  [ "$(grep -c '@example' "$dir/captured/user.txt")" -eq 3 ] && break
  sleep 0.1
done
# Resource counters arrive with the mail processes' next refresh.
sleep 1.2

declare -A rows=([user]=3 [domain]=2 [ip]=2 [global]=1)
failed=0
for scope in user domain ip global; do
  capture=$dir/captured/$scope.txt
  "${client[@]}" fetch "$STATS_SOCKET" "$scope" >"$capture"
  "${client[@]}" check "$scope" "$capture" --rows "${rows[$scope]}" || failed=1
  fixture=$fixtures/real-$scope.txt
  if ! $update && [ -f "$fixture" ] && [ "$(head -1 "$capture")" != "$(head -1 "$fixture")" ]; then
    echo "the $scope header differs from $fixture:" >&2
    diff <(head -1 "$fixture" | tr '\t' '\n') <(head -1 "$capture" | tr '\t' '\n') >&2 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1

if $update; then
  mkdir -p "$fixtures"
  for name in user domain ip global empty-level; do
    cp "$dir/captured/$name.txt" "$fixtures/real-$name.txt"
  done
  echo "updated $fixtures" >&2
fi
echo "captured and checked the user, domain, ip and global tables"
