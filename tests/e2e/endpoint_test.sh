#!/usr/bin/env bash
# The metrics endpoint as a client sees it: the format chosen from Accept, gzip from
# Accept-Encoding, the 500 answer of a gathering error, and the endpoint's own scrape metrics.
# Usage: endpoint_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

readonly TEXT='text/plain; version=0.0.4; charset=utf-8'
readonly PROTO='application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily'
readonly ASK_PROTO='application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily'
readonly BODY=$E2E_WORK/body

e2e_start_standin stats --users 3
readonly THREE_USERS=$STANDIN_SOCKET
# The scrape metrics are checked first, on an instance that has not been scraped yet.
e2e_start_mailtally counters --dovecot.socket-path="$STANDIN_SOCKET"
fetch "$MT_URL/metrics"
for code in 200 500 503; do
  check_eq "first scrape: scrapes with code $code" \
    "$(sample "mailtally_scrapes_total{code=\"$code\"}" "$BODY")" 0
done
check_eq 'first scrape: in flight, itself included' "$(sample mailtally_scrapes_in_flight "$BODY")" 1
fetch "$MT_URL/metrics"
check_eq 'second scrape: the first counted' "$(sample 'mailtally_scrapes_total{code="200"}' "$BODY")" 1
check_eq 'second scrape: still one in flight' "$(sample mailtally_scrapes_in_flight "$BODY")" 1
fetch -I "$MT_URL/metrics"
fetch "$MT_URL/metrics"
check_eq 'a HEAD scrape counts under 200' "$(sample 'mailtally_scrapes_total{code="200"}' "$BODY")" 3

# Accept header | Content-Type of the answer
while IFS='|' read -r accept expected; do
  if [ -z "$accept" ]; then
    fetch "$MT_URL/metrics"
  else
    fetch -H "Accept: $accept" "$MT_URL/metrics"
  fi
  check_eq "Accept '$accept'" "$(header Content-Type)" "$expected"
done <<CASES
|$TEXT
$ASK_PROTO;encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1|$PROTO; encoding=delimited
text/plain;version=0.0.4;q=0.3,$ASK_PROTO;encoding=delimited;q=0.7|$PROTO; encoding=delimited
$ASK_PROTO;encoding=compact-text,text/plain|$PROTO; encoding=compact-text
$ASK_PROTO;encoding=text|$PROTO; encoding=text
$ASK_PROTO;encoding=delimited;q=0|$PROTO; encoding=delimited
$ASK_PROTO;encoding=xml,text/plain|$TEXT
text/plain;version=0.0.5|$TEXT
application/openmetrics-text;version=0.0.1|$TEXT
Application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited|$TEXT
*/*|$TEXT
CASES

# Each format's body holds the same families.
fetch "$MT_URL/metrics"
check 'text: one HELP line per family' grep -q '^# HELP dovecot_up ' "$BODY"
check 'text: a user cell' grep -q '^dovecot_user_num_logins{user="user1@example.net"} 26$' "$BODY"
# The process and runtime families come with the Dovecot ones.
for family in process_cpu_seconds_total process_open_fds process_max_fds \
  process_virtual_memory_bytes process_virtual_memory_max_bytes process_resident_memory_bytes \
  process_start_time_seconds mailtally_os_threads mailtally_malloc_in_use_bytes \
  mailtally_malloc_arena_bytes mailtally_malloc_mmap_bytes mailtally_malloc_free_bytes; do
  check "text: the $family family" grep -q "^# TYPE $family " "$BODY"
done
check 'text: build information' grep -q '^mailtally_build_info{compiler="gcc [0-9.]*",stdlib="libstdc++ [0-9]*"} 1$' "$BODY"
fetch -H "Accept: $ASK_PROTO;encoding=delimited" "$MT_URL/metrics"
python3 "$E2E_DIR/delimited_families.py" "$BODY" >"$E2E_WORK/names"
check 'delimited: whole messages' test $? -eq 0
check 'delimited: dovecot_up is a family' grep -qx dovecot_up "$E2E_WORK/names"
check 'delimited: families sorted by name' env LC_ALL=C sort -c "$E2E_WORK/names"
fetch -H "Accept: $ASK_PROTO;encoding=compact-text" "$MT_URL/metrics"
check 'compact text: one family a line' grep -q '^name:"dovecot_up" ' "$BODY"
fetch -H "Accept: $ASK_PROTO;encoding=text" "$MT_URL/metrics"
check 'protobuf text: a name field' grep -q '^name: "dovecot_up"$' "$BODY"

# On two Accept lines only the first counts.
accept_twice() {
  printf 'GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: %s\r\nAccept: %s\r\nConnection: close\r\n\r\n' \
    "$1" "$2" | python3 "$E2E_DIR/raw_http.py" "$MT_PORT" | tr -d '\r' | sed '/^$/q' |
    grep -i '^Content-Type:' | sed 's/^[^:]*: //'
}
check_eq 'two Accept lines: protobuf first' \
  "$(accept_twice "$ASK_PROTO;encoding=compact-text" text/plain)" "$PROTO; encoding=compact-text"
check_eq 'two Accept lines: text first' \
  "$(accept_twice text/plain "$ASK_PROTO;encoding=compact-text")" "$TEXT"

# Compression: curl's own decoding, then the raw stream through gzip -d.
fetch --compressed "$MT_URL/metrics"
check_eq 'curl --compressed: content encoding' "$(header Content-Encoding)" gzip
check 'curl --compressed: decoded body' grep -q '^dovecot_up{scope="user"} 1$' "$BODY"
for encoding in gzip 'gzip, deflate' 'deflate, gzip;q=0.5' 'gzip;q=0'; do
  fetch -H "Accept-Encoding: $encoding" "$MT_URL/metrics"
  check_eq "Accept-Encoding '$encoding': compressed" "$(header Content-Encoding)" gzip
  check "Accept-Encoding '$encoding': gzip -d reads it" \
    sh -c "gzip -d <'$BODY' | grep -q '^dovecot_up{scope=\"user\"} 1\$'"
done
# Bytes 3 to 7 of the gzip header: no flags (no name, no comment) and no modification time.
check_eq 'gzip header: no name and no time' "$(head -c 8 "$BODY" | od -An -tx1 | tr -d ' \n')" \
  1f8b080000000000
for encoding in GZIP deflate x-gzip '*' identity; do
  fetch -H "Accept-Encoding: $encoding" "$MT_URL/metrics"
  check "Accept-Encoding '$encoding': not compressed" sh -c "! grep -qi '^Content-Encoding:' '$E2E_WORK/headers'"
  check "Accept-Encoding '$encoding': plain body" grep -q '^dovecot_up{scope="user"} 1$' "$BODY"
done
fetch -H 'Accept-Encoding: gzip' -H "Accept: $ASK_PROTO;encoding=delimited" "$MT_URL/metrics"
gzip -d <"$BODY" >"$E2E_WORK/delimited"
check 'gzip with delimited protobuf' python3 "$E2E_DIR/delimited_families.py" "$E2E_WORK/delimited" \
  >/dev/null

# A scrape whose client stops reading stays in flight beside others, and when the client goes
# it counts as a 200. The answer for 5,000 users is far larger than the socket buffers.
e2e_start_standin large --users 5000
e2e_start_mailtally held --dovecot.socket-path="$STANDIN_SOCKET"
python3 "$E2E_DIR/held_scrape.py" "$MT_PORT" >"$E2E_WORK/held"
held() {
  awk -v name="$1" '$1 == name { print $2 }' "$E2E_WORK/held"
}
check_eq 'held scrape: two in flight' "$(held in_flight_while_held)" 2
check_eq 'held scrape: one in flight once it is gone' "$(held in_flight_after)" 1
check_eq 'held scrape: counted under 200' "$(held ok_after)" "$(held ok_expected)"

# A scope named twice with the socket down: the second dovecot_up is a duplicate.
e2e_start_mailtally twice-down --dovecot.scopes=user,user \
  --dovecot.socket-path="$E2E_WORK/no-such.sock"
fetch -H 'Accept-Encoding: gzip' "$MT_URL/metrics"
check_eq 'duplicate, socket down: status' "$STATUS" 500
check_eq 'duplicate, socket down: content type' "$(header Content-Type)" 'text/plain; charset=utf-8'
check_eq 'duplicate, socket down: nosniff' "$(header X-Content-Type-Options)" nosniff
check 'duplicate, socket down: never compressed' sh -c "! grep -qi '^Content-Encoding:' '$E2E_WORK/headers'"
printf '%s\n\n%s\n' 'An error has occurred while serving metrics:' \
  'collected metric "dovecot_up" { label:<name:"scope" value:"user" > gauge:<value:0 > } was collected before with the same name and label values' \
  >"$E2E_WORK/expected"
check 'duplicate, socket down: the body' cmp "$BODY" "$E2E_WORK/expected"

# With the socket up every sample of the scope comes twice: 3 users times 28 value columns,
# and dovecot_up.
e2e_start_mailtally twice-up --dovecot.scopes=user,user --dovecot.socket-path="$THREE_USERS"
fetch "$MT_URL/metrics"
check_eq 'duplicate, socket up: status' "$STATUS" 500
check_eq 'duplicate, socket up: the first lines' "$(head -n 3 "$BODY")" \
  "$(printf 'An error has occurred while serving metrics:\n\n85 error(s) occurred:')"
check_eq 'duplicate, socket up: one line per rejected sample' "$(grep -c '^\* collected metric ' "$BODY")" 85
check 'duplicate, socket up: dovecot_up among them' grep -qF \
  '* collected metric "dovecot_up" { label:<name:"scope" value:"user" > gauge:<value:1 > } was collected before with the same name and label values' \
  "$BODY"

# Two user names whose label lists have the same 64-bit hash are two users, also when a second
# table of the same family makes the gathering go cell by cell.
mkdir "$E2E_WORK/colliding"
printf 'user\tn\nuE7b4oxy0PJa\t1\n\n' >"$E2E_WORK/colliding/user.txt"
printf 'user\tn\nuK14_D2pP5lm\t2\n\n' >"$E2E_WORK/colliding/domain.txt"
e2e_start_standin colliding --tables "$E2E_WORK/colliding"
e2e_start_mailtally colliding --dovecot.scopes=user,domain --dovecot.socket-path="$STANDIN_SOCKET"
fetch "$MT_URL/metrics"
check_eq 'equal label hashes: status' "$STATUS" 200
check_eq 'equal label hashes: both users' "$(grep '^dovecot_user_n{' "$BODY")" \
  "$(printf 'dovecot_user_n{user="uE7b4oxy0PJa"} 1\ndovecot_user_n{user="uK14_D2pP5lm"} 2')"

# The descriptor limit is the soft limit the process was started with (last: it stays lowered).
soft_limit=$(($(ulimit -Sn) > 1500 ? 1500 : $(ulimit -Sn) - 1))
ulimit -Sn "$soft_limit"
e2e_start_mailtally limited
fetch "$MT_URL/metrics"
check_eq 'process_max_fds is the soft limit' "$(sample process_max_fds "$BODY")" "$soft_limit"

e2e_finish
