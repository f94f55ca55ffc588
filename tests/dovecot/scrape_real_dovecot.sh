#!/usr/bin/env bash
# The real binary against a private real Dovecot: users log in, mailtally scrapes the scopes
# user, domain, ip and global, and every cell of Dovecot's replies must be in the answer with
# dovecot_up 1 for each scope. Then a real Prometheus scrapes the same, when installed.
# Exits 77 (skipped) without root or without Dovecot.
# Usage: scrape_real_dovecot.sh MAILTALLY
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/../prometheus/prometheus_lib.sh"
e2e_init "$1"
if [ "$(id -u)" -ne 0 ] || ! command -v dovecot >/dev/null; then
  echo "skipped: needs root and an installed dovecot" >&2
  exit 77
fi
readonly SCOPES=(user domain ip global)

dovecot_dir=$E2E_WORK/dovecot
# Dovecot's unprivileged auth and mail processes must reach the files below the scratch folder.
chmod 0755 "$E2E_WORK"
e2e_on_exit "$here/dovecot-env.sh" stop "$dovecot_dir"
"$here/dovecot-env.sh" start "$dovecot_dir" >/dev/null || exit 1
. "$dovecot_dir/env"
"$here/dovecot-env.sh" login "$dovecot_dir" alice@example.org bob@example.org || exit 1
"$here/dovecot-env.sh" login "$dovecot_dir" --from 127.0.0.2 carol@example.net || exit 1
sleep 1.2 # resource counters arrive with the next refresh

e2e_start_mailtally mailtally --dovecot.socket-path="$STATS_SOCKET" \
  --dovecot.scopes="$(IFS=,; echo "${SCOPES[*]}")"

# fetch_replies DIR: Dovecot's own replies, read with the raw client.
fetch_replies() {
  local scope
  mkdir -p "$1"
  for scope in "${SCOPES[@]}"; do
    python3 "$here/stats_client.py" fetch "$STATS_SOCKET" "$scope" >"$1/$scope.txt" || return 1
  done
}

# The scrape is compared with replies read just before and just after it; Dovecot may still
# be folding in the last session, so try again until both agree.
for _ in 1 2 3 4 5; do
  fetch_replies "$E2E_WORK/before" || exit 1
  fetch "$MT_URL/metrics"
  fetch_replies "$E2E_WORK/after" || exit 1
  diff -rq "$E2E_WORK/before" "$E2E_WORK/after" >/dev/null && break
  sleep 1
done
check_eq 'status' "$STATUS" 200
check 'the replies stayed the same around the scrape' diff -r "$E2E_WORK/before" "$E2E_WORK/after"
cp "$E2E_WORK/body" "$E2E_WORK/scrape.txt"
pairs=()
for scope in "${SCOPES[@]}"; do
  pairs+=("$scope=$E2E_WORK/before/$scope.txt")
done
check 'every cell of every reply is a sample' \
  python3 "$here/../e2e/table_samples.py" "$E2E_WORK/scrape.txt" "${pairs[@]}"
check_eq 'alice logged in once' \
  "$(sample 'dovecot_user_num_logins{user="alice@example.org"}' "$E2E_WORK/scrape.txt")" 1
check_eq 'two logins from example.org' \
  "$(sample 'dovecot_domain_num_logins{domain="example.org"}' "$E2E_WORK/scrape.txt")" 2
check_eq 'one login from 127.0.0.2' \
  "$(sample 'dovecot_ip_num_logins{ip="127.0.0.2"}' "$E2E_WORK/scrape.txt")" 1
check_eq 'three logins in all' "$(sample dovecot_global_num_logins "$E2E_WORK/scrape.txt")" 3
check_eq 'nothing logged' "$(wc -c <"$MT_LOG")" 0

if command -v prometheus >/dev/null; then
  prometheus_start prometheus "$MT_PORT"
  check 'Prometheus scraped twice' prometheus_wait_scrapes 'dovecot_up{scope="global"}' 2
  check_eq 'Prometheus: every scope up' "$(prometheus_query 'count(dovecot_up == 1)')" 4
  check_eq 'Prometheus: alice' "$(prometheus_query 'dovecot_user_num_logins{user="alice@example.org"}')" 1
  check_eq 'Prometheus: every user' "$(prometheus_query 'count(dovecot_user_num_logins)')" 3
else
  echo "prometheus is not installed: not scraped by Prometheus" >&2
fi

e2e_finish
