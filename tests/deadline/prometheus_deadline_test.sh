#!/usr/bin/env bash
# A real Prometheus with a scrape time-out of 3 s scrapes mailtally beside a statistics service
# that stalls on every scope. Each scrape answers inside the time-out, so the target stays up
# and the stalled scopes show as dovecot_up 0 instead of the whole target going down.
# Usage: prometheus_deadline_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/../prometheus/prometheus_lib.sh"
e2e_init "$@"
if ! command -v prometheus >/dev/null; then
  echo "skipped: prometheus is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi

e2e_start_standin stats --users 3 --misbehave=stall
e2e_start_mailtally mailtally --dovecot.socket-path="$STANDIN_SOCKET" --dovecot.scopes=user,global
PROMETHEUS_SCRAPE_INTERVAL=3s prometheus_start prometheus "$MT_PORT"
check 'two scrapes stored' prometheus_wait_scrapes 'dovecot_up{scope="user"}' 2

check_eq 'the target is up' "$(prometheus_query 'up{job="mailtally"}')" 1
check_eq 'dovecot_up of user' "$(prometheus_query 'dovecot_up{scope="user"}')" 0
check_eq 'dovecot_up of global' "$(prometheus_query 'dovecot_up{scope="global"}')" 0
check_eq 'process metrics arrive' "$(prometheus_query 'count(process_start_time_seconds)')" 1
duration=$(prometheus_query 'max_over_time(scrape_duration_seconds{job="mailtally"}[5m])')
echo "longest scrape Prometheus saw with a 3 s time-out: $duration s"
check "every scrape took less than 3 s ($duration s)" \
  python3 -c 'import sys; sys.exit(not 0 < float(sys.argv[1]) < 3)' "$duration"
check_eq 'no scrape failed' "$(prometheus_query 'min_over_time(up{job="mailtally"}[5m])')" 1
check 'the stall is logged' grep -q "Failed to scrape socket: read unix $STANDIN_SOCKET: i/o timeout" \
  "$MT_LOG"

e2e_finish
