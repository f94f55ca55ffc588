#!/usr/bin/env bash
# A real Prometheus server scrapes mailtally over HTTPS with basic authentication, as an
# operator configures it: scheme https, tls_config.ca_file and basic_auth. With the right
# password the target is up and the Dovecot samples arrive; with a wrong one it is down.
# Usage: prometheus_tls_test.sh right-password|wrong-password MAILTALLY STANDIN
set -uo pipefail
mode=$1
shift
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/../common/tls_certificates.sh"
. "$(dirname "$0")/prometheus_lib.sh"
e2e_init "$@"
if ! command -v prometheus >/dev/null; then
  echo "skipped: prometheus is not installed (scripts/install-deps.sh installs it)" >&2
  exit 77
fi
case $mode in
  right-password) password='scrape me' ;;
  wrong-password) password='guessed' ;;
  *) echo "unknown mode: $mode" >&2; exit 1 ;;
esac

certs=$E2E_WORK/certs
mkdir -p "$certs"
tls_make_ca "$certs" ca || exit 1
tls_make_certificate "$certs" server ca IP:127.0.0.1 1001 || exit 1
cat >"$E2E_WORK/web.yml" <<CONF
tls_server_config:
  cert_file: $certs/server.pem
  key_file: $certs/server.key
basic_auth_users:
  prometheus: $(tls_bcrypt_hash 'scrape me')
CONF

e2e_start_standin stats --users 3
e2e_start_mailtally mailtally --dovecot.socket-path="$STANDIN_SOCKET" --dovecot.scopes=user,global \
  --web.config.file="$E2E_WORK/web.yml"
PROMETHEUS_JOB_EXTRA="    scheme: https
    tls_config:
      ca_file: $certs/ca.pem
    basic_auth:
      username: prometheus
      password: '$password'"
prometheus_start prometheus "$MT_PORT"

if [ "$mode" = right-password ]; then
  check 'three scrapes stored' prometheus_wait_scrapes 'dovecot_up{scope="user"}' 3
  check_eq 'the target is up' "$(prometheus_query 'up{job="mailtally"}')" 1
  check_eq 'dovecot_up of user' "$(prometheus_query 'dovecot_up{scope="user"}')" 1
  check_eq 'a user cell' "$(prometheus_query 'dovecot_user_num_logins{user="user1@example.net"}')" 26
  check_eq 'every user row' "$(prometheus_query 'count(dovecot_user_num_logins)')" 3
else
  check 'three scrapes stored' prometheus_wait_scrapes 'up{job="mailtally"}' 3
  check_eq 'the target is down' "$(prometheus_query 'up{job="mailtally"}')" 0
  check_eq 'no Dovecot sample' "$(prometheus_query 'dovecot_up{scope="user"}')" none
  targets=$(curl -sS --max-time 5 "$PROM_URL/api/v1/targets")
  check "Prometheus tells why ($targets)" grep -q '401 Unauthorized' <<<"$targets"
fi

e2e_finish
