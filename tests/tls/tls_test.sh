#!/usr/bin/env bash
# mailtally with a web configuration file, driven by curl and openssl s_client: TLS 1.2 and 1.3,
# 1.1 refused, plain HTTP to the TLS port, basic authentication on every path, the extra
# headers, every client-certificate mode, and changes while running: a new certificate (the
# next connection shows its serial), a new password, and a file made invalid and mended.
# Usage: tls_test.sh MAILTALLY STANDIN
set -uo pipefail
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/../common/tls_certificates.sh"
e2e_init "$@"

certs=$E2E_WORK/certs
mkdir -p "$certs"
tls_make_ca "$certs" ca || exit 1
tls_make_certificate "$certs" server ca IP:127.0.0.1 1001 || exit 1
tls_make_ca "$certs" client-ca || exit 1
tls_make_certificate "$certs" scraper client-ca DNS:scraper.example a1 || exit 1
tls_make_certificate "$certs" stranger client-ca DNS:stranger.example a2 || exit 1
tls_make_certificate "$certs" self-signed self DNS:scraper.example a3 || exit 1
hash=$(tls_bcrypt_hash 'open sesame')
config=$E2E_WORK/web.yml

# write_config TEXT: replaces the file at once, as editors and certificate tools do.
write_config() {
  printf '%s\n' "$1" >"$config.new" && mv "$config.new" "$config"
}

server_tls="tls_server_config:
  cert_file: certs/server.pem
  key_file: certs/server.key"
write_config "$server_tls
http_server_config:
  headers:
    X-Frame-Options: deny
basic_auth_users:
  prometheus: $hash"

e2e_start_standin stats --users 2
e2e_start_mailtally tls --dovecot.socket-path="$STANDIN_SOCKET" --web.config.file="$config"
url=https://127.0.0.1:$MT_PORT
address=127.0.0.1:$MT_PORT

# https [CURL ARGS...] PATH: one request over TLS, trusting the test's CA.
https() {
  local path=${*: -1}
  fetch --cacert "$certs/ca.pem" "${@:1:$#-1}" "$url$path"
}

# --- basic authentication on every path, extra headers on every answer
https -u 'prometheus:open sesame' /metrics
check_eq 'the right password gets the metrics' "$STATUS" 200
check 'with dovecot_up' grep -q '^dovecot_up{scope="user"} 1$' "$E2E_WORK/body"
check_eq 'the extra header' "$(header X-Frame-Options)" deny
for path in / /metrics /debug/vars //metrics /no/such/page; do
  for credentials in none 'prometheus:wrong' 'grafana:open sesame'; do
    if [ "$credentials" = none ]; then https "$path"; else https -u "$credentials" "$path"; fi
    check_eq "$path with $credentials: 401" "$STATUS" 401
    check_eq "$path with $credentials: the challenge" "$(header WWW-Authenticate)" Basic
    check_eq "$path with $credentials: the extra header" "$(header X-Frame-Options)" deny
    check_eq "$path with $credentials: nothing else" "$(body)" Unauthorized
  done
done
https -u 'prometheus:open sesame' //metrics
check_eq 'a redirect with the right password' "$STATUS" 301

# --- TLS versions
for version in 1.2 1.3; do
  https -u 'prometheus:open sesame' --tlsv"$version" --tls-max "$version" /metrics
  check_eq "curl over TLS $version" "$STATUS" 200
done
s_client() {
  openssl s_client -connect "$address" -CAfile "$certs/ca.pem" -verify_return_error "$@" \
    </dev/null >"$E2E_WORK/s_client.out" 2>&1
}
s_client -tls1_2 -brief
check 'openssl s_client over TLS 1.2' grep -q 'Protocol version: TLSv1.2' "$E2E_WORK/s_client.out"
s_client -tls1_3 -brief
check 'openssl s_client over TLS 1.3' grep -q 'Protocol version: TLSv1.3' "$E2E_WORK/s_client.out"
s_client -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' -brief
check 'TLS 1.1 is refused' test $? -ne 0

# --- plain HTTP to the TLS port
fetch "http://$address/metrics"
check_eq 'plain HTTP gets 400' "$STATUS" 400
check 'saying why' grep -q 'this port speaks TLS' "$E2E_WORK/body"

# --- changes while running
serial() {
  openssl s_client -connect "$address" -CAfile "$certs/ca.pem" </dev/null 2>/dev/null |
    openssl x509 -noout -serial
}
check_eq 'the first certificate' "$(serial)" serial=1001
tls_make_certificate "$certs" renewed ca IP:127.0.0.1 1002 || exit 1
cp "$certs/renewed.key" "$certs/server.key.new" && mv "$certs/server.key.new" "$certs/server.key"
cp "$certs/renewed.pem" "$certs/server.pem.new" && mv "$certs/server.pem.new" "$certs/server.pem"
check_eq 'the next connection shows the renewed certificate' "$(serial)" serial=1002

new_hash=$(tls_bcrypt_hash 'new secret')
write_config "$server_tls
basic_auth_users:
  prometheus: $new_hash"
https -u 'prometheus:open sesame' /metrics
check_eq 'the old password is refused after the change' "$STATUS" 401
https -u 'prometheus:new secret' /metrics
check_eq 'the new password is taken' "$STATUS" 200
check_eq 'the headers the file no longer has are gone' "$(header X-Frame-Options)" ''

# On a connection that stays open, the next request already meets the new password.
write_config "$server_tls
basic_auth_users:
  prometheus: $hash"
printf '%s\nbasic_auth_users:\n  prometheus: %s\n' "$server_tls" "$new_hash" >"$E2E_WORK/next.yml"
statuses=$(python3 - "$MT_PORT" "$certs/ca.pem" "$config" "$E2E_WORK/next.yml" <<'PY'
import base64, os, shutil, socket, ssl, sys
port, ca, config, next_config = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.create_default_context(cafile=ca)
conn = context.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=10),
                           server_hostname="127.0.0.1")
token = base64.b64encode(b"prometheus:open sesame").decode()
def status():
    conn.sendall(f"GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic {token}\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        data += conn.recv(65536)
    head = data.split(b"\r\n\r\n")[0].decode()
    length = int(next(line.split(":")[1] for line in head.split("\r\n")
                      if line.lower().startswith("content-length")))
    body = data.split(b"\r\n\r\n", 1)[1]
    while len(body) < length:
        body += conn.recv(65536)
    return head.split(" ")[1]
first = status()
shutil.copy(next_config, config + ".new")
os.rename(config + ".new", config)
print(first, status())
PY
)
check_eq 'a password taken away counts on an open connection' "$statuses" '200 401'

write_config "$server_tls
basic_auth_users: [prometheus"
for _ in 1 2 3; do https -u 'prometheus:new secret' /metrics; done
check_eq 'a broken file keeps the last valid settings' "$STATUS" 200
https /metrics
check_eq 'and refuses what they refuse' "$STATUS" 401
check_eq 'the problem is logged once' "$(grep -c "web config file $config: .*keeping the previous web configuration" "$MT_LOG")" 1
write_config "$server_tls"
https /metrics
check_eq 'the mended file applies' "$STATUS" 200

# --- client certificates, one mode after the other in the same process
# client_case MODE CLIENT EXPECTED: CLIENT is none or a certificate's name; EXPECTED ok or refused.
client_case() {
  local mode=$1 client=$2 expected=$3 args=() outcome
  [ "$client" = none ] || args=(--cert "$certs/$client.pem" --key "$certs/$client.key")
  https "${args[@]}" /metrics
  outcome=refused
  [ "$STATUS" = 200 ] && outcome=ok
  check_eq "$mode with $client" "$outcome" "$expected"
}
for mode in NoClientCert RequestClientCert RequireAnyClientCert VerifyClientCertIfGiven \
  RequireAndVerifyClientCert; do
  write_config "$server_tls
  client_auth_type: $mode
  client_ca_file: certs/client-ca.pem"
  case $mode in
    NoClientCert | RequestClientCert) expect=(ok ok ok) ;;
    RequireAnyClientCert) expect=(refused ok ok) ;;
    VerifyClientCertIfGiven) expect=(ok ok refused) ;;
    RequireAndVerifyClientCert) expect=(refused ok refused) ;;
  esac
  client_case "$mode" none "${expect[0]}"
  client_case "$mode" scraper "${expect[1]}"
  client_case "$mode" self-signed "${expect[2]}"
done
write_config "$server_tls
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: certs/client-ca.pem
  client_allowed_sans: [scraper.example]"
client_case 'an allowed SAN' scraper ok
client_case 'a SAN not allowed' stranger refused
check 'mailtally is still serving' kill -0 "$MT_PID"

# --- a bad file at start ends the program with one line
printf 'tls_server_config:\n  cert_file: certs/server.pem\n' >"$E2E_WORK/bad.yml"
"$MAILTALLY" --web.listen-address=127.0.0.1:0 --web.config.file="$E2E_WORK/bad.yml" \
  >"$E2E_WORK/bad.out" 2>"$E2E_WORK/bad.err"
check_eq 'a bad file at start: status 1' "$?" 1
check_eq 'with one line' "$(wc -l <"$E2E_WORK/bad.err")" 1
check 'that names the file' grep -q "web config file $E2E_WORK/bad.yml: " "$E2E_WORK/bad.err"

e2e_finish
