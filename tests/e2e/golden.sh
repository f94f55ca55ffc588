#!/usr/bin/env bash
# Scrapes known tables in the text format and compares the Dovecot metrics with the golden files:
#   golden/metrics.txt       the stand-in's generated tables for 3 users at a fixed time
#   golden/real-dovecot.txt  the replies captured from a real Dovecot (dovecot/testdata)
# The process, runtime and scrape metrics change from run to run and are left out.
#
#   golden.sh [MAILTALLY STANDIN]             compare (default binaries: build/ of the checkout)
#   golden.sh --update [MAILTALLY STANDIN]    rewrite the golden files from this build
set -uo pipefail
update=no
if [ "${1-}" = --update ]; then
  update=yes
  shift
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/e2e/lib.sh"
e2e_init "${1:-$root/build/cmd/mailtally/mailtally}" \
  "${2:-$root/build/tools/stats_standin/mailtally-stats-standin}"
readonly GOLDEN=$root/tests/e2e/golden

# scrape_dovecot_metrics OUTPUT: the current instance's metrics without the changing families.
scrape_dovecot_metrics() {
  fetch "$MT_URL/metrics"
  check_eq "$(basename "$1"): status" "$STATUS" 200
  grep -Ev '^(# (HELP|TYPE) )?(process|mailtally)_' "$E2E_WORK/body" >"$1"
}

# compare_or_update NAME: golden/NAME against the fresh scrape $E2E_WORK/NAME.
compare_or_update() {
  if [ "$update" = yes ]; then
    mkdir -p "$GOLDEN"
    cp "$E2E_WORK/$1" "$GOLDEN/$1"
    echo "updated $GOLDEN/$1"
  else
    check "$1 matches the golden file (refresh: bash tests/e2e/golden.sh --update)" \
      diff -u "$GOLDEN/$1" "$E2E_WORK/$1"
  fi
}

e2e_start_standin generated --users 3
e2e_start_mailtally generated --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global
scrape_dovecot_metrics "$E2E_WORK/metrics.txt"
compare_or_update metrics.txt

mkdir "$E2E_WORK/tables"
for scope in user domain ip global; do
  cp "$root/dovecot/testdata/real-$scope.txt" "$E2E_WORK/tables/$scope.txt"
done
e2e_start_standin real --tables "$E2E_WORK/tables"
e2e_start_mailtally real --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global
scrape_dovecot_metrics "$E2E_WORK/real-dovecot.txt"
compare_or_update real-dovecot.txt

e2e_finish
