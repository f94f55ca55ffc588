#!/usr/bin/env bash
# Scrapes with Prometheus's time-out header against a statistics service that stalls: every
# scope, one in the middle, the last one only, each under time-outs of 10 s, 3 s and 0.5 s, all
# nine at once. Each answers 200 within its time-out; the scopes before the stall are whole, the
# stalled one keeps the rows it read, the ones after it were never asked, and the log says so.
# Then a client that goes away mid-scrape, and --web.max-requests=2 under five scrapes at once.
# Usage: deadline_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$@"

readonly STAMP='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
readonly SCOPES=(user domain ip global)
readonly TIMEOUTS=(10 3 0.5)
readonly STATS_CLIENT=$E2E_DIR/../dovecot/stats_client.py
readonly KEPT=$E2E_DIR/../faults/kept_samples.py
readonly HEADER=X-Prometheus-Scrape-Timeout-Seconds
readonly USERS=50
# What an answer may take beyond its time-out. The margin before the time-out is a tenth for
# short ones (50 ms at 0.5 s), which a busy machine running the suite in parallel can eat into;
# the check is that the stall (10 s a scope) was cut, so allow a tenth of a second more, and a
# quarter under a sanitizer, whose programs run several times slower.
slack=0.1
if [ "${MAILTALLY_SANITIZED-0}" = 1 ]; then
  slack=0.25
fi
readonly SLACK=$slack

scopes_list() { local IFS=,; echo "${SCOPES[*]}"; }

# reply SOCKET SCOPE FILE [TIMEOUT]: what the service sends for the scope, however it ends.
reply() {
  python3 "$STATS_CLIENT" fetch "$1" "$2" --timeout "${4:-5}" >"$3" 2>/dev/null
  return 0
}

# The good tables, from a service that does not stall.
e2e_start_standin good --users "$USERS"
for scope in "${SCOPES[@]}"; do
  reply "$STANDIN_SOCKET" "$scope" "$E2E_WORK/good-$scope.txt"
done
e2e_stop "$STANDIN_PID"

# One service and one mailtally for each place of the stall.
declare -A stalled_from=([every]=0 [middle]=1 [last]=3)
declare -A mt_url mt_log socket_of
for stall in every middle last; do
  case $stall in
    every) only=() ;;
    middle) only=(--misbehave-scopes=domain) ;;
    last) only=(--misbehave-scopes=global) ;;
  esac
  e2e_start_standin "$stall" --users "$USERS" --misbehave=stall "${only[@]}"
  socket_of[$stall]=$STANDIN_SOCKET
  first_stalled=${SCOPES[${stalled_from[$stall]}]}
  reply "$STANDIN_SOCKET" "$first_stalled" "$E2E_WORK/cut-$stall.txt" 1
  e2e_start_mailtally "$stall" --dovecot.socket-path="$STANDIN_SOCKET" \
    --dovecot.scopes="$(scopes_list)"
  mt_url[$stall]=$MT_URL
  mt_log[$stall]=$MT_LOG
done

# All nine scrapes at once; each case's body, status and time in its own files.
pids=()
for stall in every middle last; do
  for timeout in "${TIMEOUTS[@]}"; do
    case=$stall-$timeout
    curl -sS --max-time 30 -H "$HEADER: $timeout" -o "$E2E_WORK/$case.body" \
      -w '%{http_code} %{time_total}' "${mt_url[$stall]}/metrics" >"$E2E_WORK/$case.result" &
    pids+=($!)
  done
done
wait "${pids[@]}"

for stall in every middle last; do
  from=${stalled_from[$stall]}
  expected_log=()
  for timeout in "${TIMEOUTS[@]}"; do
    case=$stall-$timeout
    read -r status seconds <"$E2E_WORK/$case.result"
    echo "stall at $stall scope(s), time-out $timeout s: answered $status in $seconds s"
    check_eq "$case: the scrape answers" "$status" 200
    check "$case: within the time-out ($seconds s)" \
      python3 -c 'import sys; sys.exit(not float(sys.argv[1]) < float(sys.argv[2]) + float(sys.argv[3]))' \
      "$seconds" "$timeout" "$SLACK"
    kept=()
    for ((i = 0; i < ${#SCOPES[@]}; i++)); do
      scope=${SCOPES[$i]}
      if ((i < from)); then
        kept+=(--whole "$scope=$E2E_WORK/good-$scope.txt")
      elif ((i == from)); then
        kept+=(--cut "$scope=$E2E_WORK/cut-$stall.txt")
        expected_log+=("read unix ${socket_of[$stall]}: i/o timeout")
      else
        kept+=(--none "$scope=$E2E_WORK/good-$scope.txt")
        expected_log+=("the scrape's deadline passed before scope \"$scope\" was queried")
      fi
    done
    python3 "$KEPT" "$E2E_WORK/$case.body" "${kept[@]}" >"$E2E_WORK/kept" 2>&1
    check "$case: the scopes before the stall are whole, the rest down $(head -c 2000 "$E2E_WORK/kept")" \
      test $? -eq 0
    check "$case: process metrics come all the same" \
      grep -q '^process_open_fds ' "$E2E_WORK/$case.body"
  done
  # The three scrapes of one mailtally log in any order among themselves.
  check_eq "$stall: the log names the cut scope and those never asked" \
    "$(sed -E "s#^$STAMP Failed to scrape socket: ##" "${mt_log[$stall]}" | sort)" \
    "$(printf '%s\n' "${expected_log[@]}" | sort)"
done

# A client that goes away mid-scrape, without the header: the stall would hold the scrape for
# the read bound of 10 s per scope. Once it is gone, the scrape ends at once, and the
# descriptors and threads are back at rest.
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
threads() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
e2e_start_mailtally gone --dovecot.socket-path="${socket_of[middle]}" \
  --dovecot.scopes="$(scopes_list)"
e2e_warm_up_threads "$MT_URL"
log_before=$(wc -l <"$MT_LOG")
rest_fds=$(descriptors "$MT_PID")
rest_threads=$(threads "$MT_PID")
started=$(date +%s%N)
curl -s -o /dev/null --max-time 1 "$MT_URL/metrics"
for ((i = 0; i < 100; i++)); do
  [ "$(wc -l <"$MT_LOG")" -ge $((log_before + 3)) ] && break
  sleep 0.02
done
ended_ms=$((($(date +%s%N) - started) / 1000000))
echo "client gone after 1 s: the scrape logged its end ${ended_ms} ms after it began"
check "client gone: the scrape ended soon after the client (${ended_ms} ms)" test "$ended_ms" -lt 3000
check_eq 'client gone: the log names the cause' \
  "$(tail -n +$((log_before + 1)) "$MT_LOG" | sed -E "s#^$STAMP Failed to scrape socket: ##")" \
  "read unix ${socket_of[middle]}: the scrape's client went away
the scrape's client went away before scope \"ip\" was queried
the scrape's client went away before scope \"global\" was queried"
for ((i = 0; i < 100; i++)); do
  [ "$(descriptors "$MT_PID")" -eq "$rest_fds" ] && [ "$(threads "$MT_PID")" -le "$rest_threads" ] &&
    break
  sleep 0.05
done
check_eq 'client gone: descriptors back at rest' "$(descriptors "$MT_PID")" "$rest_fds"
check "client gone: threads back at rest ($(threads "$MT_PID"), resting $rest_threads)" \
  test "$(threads "$MT_PID")" -le "$rest_threads"

# At most two scrapes at once: of five at once, two are served and three refused at once.
e2e_start_mailtally capped --dovecot.socket-path="${socket_of[every]}" \
  --dovecot.scopes="$(scopes_list)" --web.max-requests=2
pids=()
for i in 1 2 3 4 5; do
  curl -sS --max-time 30 -H "$HEADER: 2" -o "$E2E_WORK/capped-$i.body" \
    -w '%{http_code} %{time_total}\n' "$MT_URL/metrics" >"$E2E_WORK/capped-$i.result" &
  pids+=($!)
done
wait "${pids[@]}"
cat "$E2E_WORK"/capped-*.result | sort >"$E2E_WORK/capped.results"
while read -r status seconds; do
  echo "max-requests=2, five at once: answered $status in $seconds s"
done <"$E2E_WORK/capped.results"
check_eq 'capped: two served, three refused' "$(cut -d' ' -f1 "$E2E_WORK/capped.results" | tr '\n' ' ')" \
  '200 200 503 503 503 '
refused=$(grep -l '^Too many' "$E2E_WORK"/capped-*.body | head -1)
check_eq 'capped: the refusal is one line of text' "$(cat "$refused")" \
  'Too many scrapes at once (at most 2); try again later.'
fetch -H "$HEADER: 2" "$MT_URL/metrics"
check_eq 'capped: the refusals are counted' "$(sample 'mailtally_scrapes_total{code="503"}' "$E2E_WORK/body")" 3
check_eq 'capped: the scrapes served are counted' "$(sample 'mailtally_scrapes_total{code="200"}' "$E2E_WORK/body")" 2
check_eq 'capped: the refusals are logged once' "$(grep -c 'Refused a scrape with 503' "$MT_LOG")" 1

e2e_finish
