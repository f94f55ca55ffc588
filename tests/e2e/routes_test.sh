#!/usr/bin/env bash
# Which handler answers which request, as curl sees it: the landing page on every path the other
# routes do not take, the metrics at the telemetry path, the path-cleaning redirects, and the
# runtime-variables page. Also the routes that other telemetry paths make.
# Usage: routes_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/lib.sh"
e2e_init "$@"

readonly TEXT_FORMAT='text/plain; version=0.0.4; charset=utf-8'
readonly HTML='text/html; charset=utf-8'

e2e_start_standin stats --users 2
e2e_start_mailtally default --dovecot.socket-path="$STANDIN_SOCKET"
landing_page /metrics >"$E2E_WORK/landing"

# expect_landing DESCRIPTION [CURL ARGS...] URL: the request must get the landing page.
expect_landing() {
  local description=$1
  shift
  fetch "$@"
  check_eq "$description: status" "$STATUS" 200
  check_eq "$description: content type" "$(header Content-Type)" "$HTML"
  check "$description: landing page bytes" cmp -s "$E2E_WORK/body" "$E2E_WORK/landing"
}

# expect_metrics DESCRIPTION [CURL ARGS...] URL: the request must reach the metrics endpoint.
expect_metrics() {
  local description=$1
  shift
  fetch "$@"
  check_eq "$description: status" "$STATUS" 200
  check_eq "$description: content type" "$(header Content-Type)" "$TEXT_FORMAT"
  check "$description: dovecot_up in the body" grep -q '^dovecot_up{scope="user"} 1$' "$E2E_WORK/body"
}

# expect_redirect DESCRIPTION PATH LOCATION
expect_redirect() {
  fetch "$MT_URL$2"
  check_eq "$1: status" "$STATUS" 301
  check_eq "$1: location" "$(header Location)" "$3"
  check_eq "$1: content type" "$(header Content-Type)" "$HTML"
  printf '<a href="%s">Moved Permanently</a>.\n\n' "$3" >"$E2E_WORK/expected"
  check "$1: body" cmp -s "$E2E_WORK/body" "$E2E_WORK/expected"
}

expect_landing 'GET /' "$MT_URL/"
expect_landing 'GET /anything/else' "$MT_URL/anything/else"
expect_landing 'GET /metrics/' "$MT_URL/metrics/"
expect_landing 'GET /debug/vars/' "$MT_URL/debug/vars/"
for method in POST PUT DELETE; do
  expect_landing "$method /" -X "$method" "$MT_URL/"
  expect_landing "$method /somewhere" -X "$method" -d 'a body' "$MT_URL/somewhere"
done

expect_metrics 'GET /metrics' "$MT_URL/metrics"
expect_metrics 'GET /metrics?name=x' "$MT_URL/metrics?name=x"
expect_metrics 'POST /metrics' -X POST -d 'ignored' "$MT_URL/metrics"

expect_redirect 'GET //metrics' //metrics /metrics
expect_redirect 'GET /./metrics' /./metrics /metrics
expect_redirect 'GET /x/../metrics' /x/../metrics /metrics
expect_redirect 'GET /x/../metrics?a=1' '/x/../metrics?a=1' '/metrics?a=1'
expect_redirect 'GET /a//b/ keeps its trailing slash' /a//b/ /a/b/
fetch -X POST "$MT_URL//metrics"
check_eq 'POST //metrics: redirected' "$STATUS" 301
check_eq 'POST //metrics: no body' "$(wc -c <"$E2E_WORK/body")" 0

fetch -I "$MT_URL/"
check_eq 'HEAD /: status' "$STATUS" 200
check_eq 'HEAD /: content type' "$(header Content-Type)" "$HTML"
check_eq 'HEAD /: content length is the page length' "$(header Content-Length)" \
  "$(wc -c <"$E2E_WORK/landing")"
check 'HEAD /: a Date header' has_header Date

fetch "$MT_URL/debug/vars"
check_eq 'GET /debug/vars: status' "$STATUS" 200
check_eq 'GET /debug/vars: content type' "$(header Content-Type)" 'application/json; charset=utf-8'
check 'GET /debug/vars: cmdline and memstats' python3 - "$E2E_WORK/body" "$MAILTALLY" \
  --web.listen-address="127.0.0.1:$MT_PORT" --dovecot.socket-path="$STANDIN_SOCKET" <<'PY'
import json, sys
body = open(sys.argv[1], "rb").read()
page = json.loads(body)
ok = (body.startswith(b'{\n"cmdline": ') and b'],\n"memstats": {' in body
      and body.endswith(b"}\n}\n") and list(page) == ["cmdline", "memstats"]
      and page["cmdline"] == sys.argv[2:] and isinstance(page["memstats"], dict))
if not ok:
    print(body.decode(errors="replace")[:400], file=sys.stderr)
sys.exit(0 if ok else 1)
PY

# Arguments in the page are JSON strings: HTML characters escaped, bytes that are not UTF-8
# replaced.
e2e_start_mailtally escapes --dovecot.socket-path=$'/tmp/<a&b>\xff"q'
fetch "$MT_URL/debug/vars"
check 'GET /debug/vars: HTML characters escaped' \
  grep -qF '"--dovecot.socket-path=/tmp/\u003ca\u0026b\u003e' "$E2E_WORK/body"
check 'GET /debug/vars: the text survives' python3 -c 'import json, sys
page = json.load(open(sys.argv[1]))
sys.exit(page["cmdline"][2] != "--dovecot.socket-path=/tmp/<a&b>\ufffd\"q")' "$E2E_WORK/body"

# A subtree telemetry path: the bare path redirects into it, everything below reaches metrics.
e2e_start_mailtally subtree --web.telemetry-path=/stats/ --dovecot.socket-path="$STANDIN_SOCKET"
expect_redirect 'subtree: GET /stats' /stats /stats/
expect_metrics 'subtree: GET /stats/' "$MT_URL/stats/"
expect_metrics 'subtree: GET /stats/x' "$MT_URL/stats/x"
landing_page /stats/ >"$E2E_WORK/landing"
expect_landing 'subtree: GET /' "$MT_URL/"

# A path without "/" can match no request path: only the landing page, with a relative link.
e2e_start_mailtally relative --web.telemetry-path=metrics --dovecot.socket-path="$STANDIN_SOCKET"
landing_page metrics >"$E2E_WORK/landing"
for path in / /metrics /metrics/ /x/metrics; do
  expect_landing "relative: GET $path" "$MT_URL$path"
done

# A host-qualified path: metrics only for requests naming that host, with any port.
e2e_start_mailtally host --web.telemetry-path=example.com/metrics \
  --dovecot.socket-path="$STANDIN_SOCKET"
expect_metrics 'host: Host example.com' -H 'Host: example.com' "$MT_URL/metrics"
expect_metrics 'host: Host example.com:9166' -H 'Host: example.com:9166' "$MT_URL/metrics"
landing_page example.com/metrics >"$E2E_WORK/landing"
expect_landing 'host: Host 127.0.0.1' "$MT_URL/metrics"
expect_landing 'host: Host example.org' -H 'Host: example.org' "$MT_URL/metrics"

# The link is written as configured, a single quote included.
e2e_start_mailtally quote "--web.telemetry-path=/it's" --dovecot.socket-path="$STANDIN_SOCKET"
landing_page "/it's" >"$E2E_WORK/landing"
expect_landing 'quote: GET /' "$MT_URL/"

# A page longer than 2048 bytes, from a very long telemetry path, goes out in chunks.
long_path=/$(head -c 2100 /dev/zero | tr '\0' x)
e2e_start_mailtally long --web.telemetry-path="$long_path" --dovecot.socket-path="$STANDIN_SOCKET"
landing_page "$long_path" >"$E2E_WORK/landing"
expect_landing 'long page: GET /' "$MT_URL/"
check_eq 'long page: chunked' "$(header Transfer-Encoding)" chunked
expect_metrics 'long page: the long path' "$MT_URL$long_path"

e2e_finish
