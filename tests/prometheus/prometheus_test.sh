#!/usr/bin/env bash
# A real Prometheus server scrapes mailtally, through a proxy that records the format served,
# and its query API must then show the health gauge and table cells with their values.
# With native histograms enabled Prometheus asks for the delimited protobuf format first. It
# always asks for gzip; gzip-blocks serves a table large enough to be compressed in many blocks.
# Usage: prometheus_test.sh plain|native-histograms|gzip-blocks MAILTALLY STANDIN
set -uo pipefail
mode=$1
shift
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/prometheus_lib.sh"
e2e_init "$@"
if ! command -v prometheus >/dev/null; then
  echo "skipped: prometheus is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi

readonly DELIMITED='application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited'
readonly TEXT='text/plain; version=0.0.4; charset=utf-8'
users=3 global_cmds=2166
case $mode in
  plain) flags=() expected_format=$TEXT ;;
  native-histograms) flags=(--enable-feature=native-histograms) expected_format=$DELIMITED ;;
  # A large answer may take more than a second on a loaded machine or under a sanitizer, and
  # one scrape that times out leaves no current value to query.
  gzip-blocks) flags=() expected_format=$TEXT users=2000 global_cmds=1324441
    PROMETHEUS_SCRAPE_INTERVAL=3s ;;
  *) echo "unknown mode: $mode" >&2; exit 1 ;;
esac

e2e_start_standin stats --users "$users"
e2e_start_mailtally mailtally --dovecot.socket-path="$STANDIN_SOCKET" --dovecot.scopes=user,global
e2e_spawn_listening proxy python3 "$(dirname "$0")/recording_proxy.py" '{port}' "$MT_PORT" \
  "$E2E_WORK/scrapes.jsonl" || { echo "no proxy: $(cat "$E2E_WORK/proxy.log")" >&2; exit 1; }
proxy_port=$SPAWNED_PORT

prometheus_start prometheus "$proxy_port" "${flags[@]}"
check 'three scrapes stored' prometheus_wait_scrapes 'dovecot_up{scope="user"}' 3

check_eq 'the target is up' "$(prometheus_query 'up{job="mailtally"}')" 1
check_eq 'dovecot_up of user' "$(prometheus_query 'dovecot_up{scope="user"}')" 1
check_eq 'dovecot_up of global' "$(prometheus_query 'dovecot_up{scope="global"}')" 1
check_eq 'a user cell' "$(prometheus_query 'dovecot_user_num_logins{user="user1@example.net"}')" 26
check_eq 'a user cell with a fraction' \
  "$(prometheus_query 'dovecot_user_last_update{user="user2@example.net"}')" 1797883084.04089
check_eq 'a global cell' "$(prometheus_query 'dovecot_global_num_cmds')" "$global_cmds"
check_eq 'every user row' "$(prometheus_query 'count(dovecot_user_num_logins)')" "$users"
scrapes=$(prometheus_query 'mailtally_scrapes_total{code="200"}')
check "the scrapes are counted ($scrapes)" test "${scrapes%%.*}" -ge 2 2>/dev/null
check_eq 'process metrics arrive' "$(prometheus_query 'count(process_start_time_seconds)')" 1

# The scrapes that the proxy saw, without the harness's own request for "/".
python3 -c 'import json, sys
for line in open(sys.argv[1]):
    scrape = json.loads(line)
    if scrape["path"] == "/metrics":
        print(json.dumps(scrape))' "$E2E_WORK/scrapes.jsonl" >"$E2E_WORK/metrics-scrapes.jsonl"
formats=$(python3 -c 'import json, sys
print("\n".join(sorted({json.loads(line)["content_type"] for line in open(sys.argv[1])})))' \
  "$E2E_WORK/metrics-scrapes.jsonl")
check_eq "every scrape was served as $expected_format" "$formats" "$expected_format"
encodings=$(python3 -c 'import json, sys
print(" ".join(sorted({str(json.loads(line)["content_encoding"]) for line in open(sys.argv[1])})))' \
  "$E2E_WORK/metrics-scrapes.jsonl")
check_eq 'every scrape was served with gzip' "$encodings" gzip

# Prometheus's own Accept header, sent again with curl, gets the same format.
accept=$(python3 -c 'import json, sys
print(json.loads(open(sys.argv[1]).readline())["accept"])' "$E2E_WORK/metrics-scrapes.jsonl")
fetch -H "Accept: $accept" "$MT_URL/metrics"
check_eq "Prometheus's Accept header ($accept)" "$(header Content-Type)" "$expected_format"
if [ "$mode" = native-histograms ]; then
  python3 "$(dirname "$0")/../e2e/delimited_families.py" "$E2E_WORK/body" >"$E2E_WORK/families"
  check 'the answer is a delimited stream' test $? -eq 0
  check 'with dovecot_up in it' grep -qx dovecot_up "$E2E_WORK/families"
fi
if [ "$mode" = gzip-blocks ]; then
  largest=$(python3 -c 'import json, sys
print(max(json.loads(line)["bytes"] for line in open(sys.argv[1])))' "$E2E_WORK/metrics-scrapes.jsonl")
  check "the compressed answer spans several blocks ($largest bytes)" test "$largest" -gt 131072
  # The same answer through gzip -d and uncompressed; only the Dovecot samples stay the same
  # from one scrape to the next.
  fetch -H 'Accept-Encoding: gzip' "$MT_URL/metrics"
  gzip -d <"$E2E_WORK/body" | grep '^dovecot_' >"$E2E_WORK/decompressed"
  check 'gzip -d reads the compressed answer' test "${PIPESTATUS[0]}" -eq 0
  fetch "$MT_URL/metrics"
  grep '^dovecot_' "$E2E_WORK/body" >"$E2E_WORK/uncompressed"
  check 'it decompresses to the uncompressed answer' cmp "$E2E_WORK/decompressed" \
    "$E2E_WORK/uncompressed"
fi

e2e_finish
