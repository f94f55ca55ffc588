# shellcheck shell=bash
# A private Prometheus server for tests: sourced after tests/e2e/lib.sh, whose EXIT trap stops it.
#
#   prometheus_start NAME TARGET_PORT [PROMETHEUS FLAGS...]   scrape 127.0.0.1:TARGET_PORT every
#                                        PROMETHEUS_SCRAPE_INTERVAL (1s), with that time-out
#                                        (TARGET_PORT may be several ports, comma-separated);
#                                        PROMETHEUS_JOB_EXTRA holds more lines for the job
#                                        (scheme, tls_config, basic_auth), indented by four
#   prometheus_query EXPRESSION          the value of the one result, "none" or "many"
#   prometheus_wait_scrapes SERIES N     wait until SERIES has N samples stored

# Starts Debian's prometheus with its own configuration and data directory on a free loopback
# port (another if a test beside this one takes it first) and waits until it is ready. Sets
# PROM_URL.
prometheus_start() {
  local name=$1 target=$2 dir=$E2E_WORK/$1 i
  shift 2
  mkdir -p "$dir/data"
  cat >"$dir/prometheus.yml" <<CONF
global:
  scrape_interval: ${PROMETHEUS_SCRAPE_INTERVAL:-1s}
  scrape_timeout: ${PROMETHEUS_SCRAPE_INTERVAL:-1s}
scrape_configs:
  - job_name: mailtally
${PROMETHEUS_JOB_EXTRA:-}
    static_configs:
      - targets: [$(sed -E "s/([0-9]+)/'127.0.0.1:\1'/g" <<<"$target")]
CONF
  if e2e_spawn_listening "$name" prometheus --config.file="$dir/prometheus.yml" \
    --storage.tsdb.path="$dir/data" --web.listen-address="127.0.0.1:{port}" "$@"; then
    PROM_URL=http://127.0.0.1:$SPAWNED_PORT
  else
    PROM_URL=
  fi
  for ((i = 0; i < 600 && ${#PROM_URL} > 0; i++)); do
    curl -sf -o /dev/null --max-time 1 "$PROM_URL/-/ready" && return 0
    kill -0 "$SPAWNED_PID" 2>/dev/null || break
    sleep 0.05
  done
  echo "prometheus did not become ready; its log:" >&2
  cat "$E2E_WORK/$name.log" >&2
  exit 1
}

prometheus_query() {
  curl -sS --max-time 5 -G --data-urlencode "query=$1" "$PROM_URL/api/v1/query" |
    python3 -c 'import json, sys
answer = json.load(sys.stdin)
results = answer["data"]["result"] if answer.get("status") == "success" else []
print(results[0]["value"][1] if len(results) == 1 else "many" if results else "none")'
}

# Waits up to 30 seconds until Prometheus has stored N samples of SERIES, that is, until it has
# scraped that many times with the series in the answer.
prometheus_wait_scrapes() {
  local series=$1 wanted=$2 i count
  for ((i = 0; i < 60; i++)); do
    count=$(prometheus_query "count_over_time(${series}[5m])")
    [[ $count =~ ^[0-9]+$ ]] && [ "$count" -ge "$wanted" ] && return 0
    sleep 0.5
  done
  echo "prometheus stored ${count:-no} samples of $series, not $wanted; its targets:" >&2
  curl -sS --max-time 5 "$PROM_URL/api/v1/targets" >&2
  return 1
}
