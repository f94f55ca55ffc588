#!/usr/bin/env bash
# Every query of the dashboard, its variables filled in as Grafana would: parsed by promtool
# as a rule, then run against a real Prometheus that has scraped two real mailtally instances
# beside the stand-in, one with the scopes user, domain, ip and global and one with the
# default scope user alone. Each query must return a series, the overall ones one per instance
# (from the global table for the first, the sum over users for the second).
# Usage: queries_test.sh DASHBOARD MAILTALLY STANDIN
set -uo pipefail
dashboard=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
. "$here/../prometheus/prometheus_lib.sh"
e2e_init "$@"
if ! command -v prometheus >/dev/null; then
  echo "skipped: prometheus is not installed (scripts/install-deps.sh --test installs it)" >&2
  exit 77
fi

python3 "$here/dashboard_check.py" "$dashboard" rules "$E2E_WORK/rules.yml"
promtool check rules "$E2E_WORK/rules.yml" >"$E2E_WORK/promtool" 2>&1
check "promtool parses every query: $(cat "$E2E_WORK/promtool")" test $? -eq 0

e2e_start_standin stats --users 25
e2e_start_mailtally everything --dovecot.socket-path="$STANDIN_SOCKET" \
  --dovecot.scopes=user,domain,ip,global
everything=$MT_PORT
e2e_start_mailtally default --dovecot.socket-path="$STANDIN_SOCKET"
default=$MT_PORT
prometheus_start prometheus "$everything,$default"
check 'five scrapes of the first' prometheus_wait_scrapes \
  "dovecot_up{scope=\"global\",instance=\"127.0.0.1:$everything\"}" 5
check 'five scrapes of the second' prometheus_wait_scrapes \
  "dovecot_up{scope=\"user\",instance=\"127.0.0.1:$default\"}" 5

# The number of series an expression returns.
series_count() {
  curl -sS --max-time 5 -G --data-urlencode "query=$1" "$PROM_URL/api/v1/query" |
    python3 -c 'import json, sys
answer = json.load(sys.stdin)
print(len(answer["data"]["result"]) if answer.get("status") == "success" else answer)'
}

while IFS=$'\t' read -r title expression; do
  count=$(series_count "$expression")
  case $title in
    'Logins per second' | 'Commands per second' | 'Mail reads per second')
      check_eq "$title: one series per instance ($expression)" "$count" 2 ;;
    *)
      check "$title: $count series from $expression" test "$count" -ge 1 2>/dev/null ;;
  esac
done < <(python3 "$here/dashboard_check.py" "$dashboard" queries)

# The variables' queries, as Grafana asks them.
label_values() {
  curl -sS --max-time 5 -G --data-urlencode "match[]=$2" "$PROM_URL/api/v1/label/$1/values" |
    python3 -c 'import json, sys; print(" ".join(json.load(sys.stdin)["data"]))'
}
check_eq 'variable job' "$(label_values job dovecot_up)" mailtally
check_eq 'variable instance' "$(label_values instance 'dovecot_up{job=~"mailtally"}')" \
  "$(printf '127.0.0.1:%s\n' "$everything" "$default" | sort | tr '\n' ' ' | sed 's/ $//')"

e2e_finish
