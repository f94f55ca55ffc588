#!/usr/bin/env bash
# Boots a throwaway Debian 12 with systemd-nspawn, installs the package there with apt-get and
# checks the service under the real systemd, beside a stand-in statistics socket that only
# group dovecot may open:
#   1. installed while there is no group dovecot, the service runs but is refused by the
#      socket: dovecot_up 0 and "permission denied" in the journal;
#   2. purged, it leaves no unit, symlink or conffile behind (the user stays);
#   3. installed again, now that the group exists, its user joins the group: dovecot_up 1,
#      a scrape that promtool accepts, no error in the journal, the sandbox in place; then
#      with a web configuration file (TLS and a password, root:mailtally 0640);
#   4. socket-activated instead: the plain service disabled, mailtally.socket enabled; the
#      first scrape starts the socket's service, which serves it from a network of its own;
#      starting the plain service stops both;
#   5. purged again, nothing is left.
# The Debian root is debootstrapped from this machine's apt source into ROOT_CACHE once; every
# run boots it with a throwaway overlay, so the cache stays as it was made.
# Usage: systemd_test.sh PACKAGE_BUILD_DIR ROOT_CACHE
set -uo pipefail
package_dir=$1
cache=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lib.sh"
e2e_init "$package_dir/cmd/mailtally/mailtally" \
  "$package_dir/tools/stats_standin/mailtally-stats-standin"

skip() {
  echo "skipped: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "systemd-nspawn and debootstrap need root"
for tool in systemd-nspawn debootstrap nsenter promtool; do
  command -v "$tool" >/dev/null ||
    skip "$tool is not installed (scripts/install-deps.sh --test installs it)"
done

readonly SUITE=bookworm
readonly MACHINE=mailtally-test-$$
readonly SOCKET_ERROR='Failed to scrape socket: dial unix /var/run/dovecot/stats: connect: permission denied'

# Whether nspawn can run a container here at all, asked of the host's own /usr before
# anything is downloaded.
if ! probe=$(timeout 60 systemd-nspawn --quiet --register=no --keep-unit \
  --machine="$MACHINE-probe" --directory=/ --volatile=yes /bin/true 2>&1); then
  skip "systemd-nspawn cannot run a container on this machine: $probe"
fi

# The Debian root, made once per build folder; the lock keeps two runs from making it twice.
# The container has no network: the libraries the package depends on are in it from the start,
# and a root made with another list is made again.
readonly INCLUDE=systemd,systemd-sysv,adduser,libssl3,libyaml-cpp0.7,libcrypt1
root=$cache/$SUITE
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ "$(cat "$root/.complete" 2>/dev/null)" != "$INCLUDE" ]; then
  mirror=$(python3 "$here/apt_mirror.py" "$SUITE") || exit 1
  echo "debootstrapping Debian $SUITE from $mirror into $root (once per build folder)"
  rm -rf "$root.partial"
  if ! debootstrap --variant=minbase --include="$INCLUDE" \
    "$SUITE" "$root.partial" "$mirror" >"$E2E_WORK/debootstrap.log" 2>&1; then
    echo "debootstrap failed; the end of its log:" >&2
    tail -20 "$E2E_WORK/debootstrap.log" >&2
    exit 1
  fi
  # No apt run of its own may hold the package database while the test installs.
  for timer in apt-daily.timer apt-daily-upgrade.timer; do
    ln -sf /dev/null "$root.partial/etc/systemd/system/$timer"
  done
  echo "$INCLUDE" >"$root.partial/.complete"
  rm -rf "$root"
  mv "$root.partial" "$root"
fi
flock -u 9

share=$E2E_WORK/share
mkdir -p "$share"
cp "$package_dir"/mailtally_*.deb "$share/mailtally.deb"
cp "$STANDIN" "$here/stats-standin.service" "$share/"

e2e_spawn container systemd-nspawn --quiet --register=no --keep-unit --machine="$MACHINE" \
  --directory="$root" --volatile=overlay --private-network --bind-ro="$share:/mnt/test" --boot
nspawn_pid=$SPAWNED_PID
leader=

# Powers the container off and waits for it; kills its init if it does not go.
stop_container() {
  local i
  [ -n "$leader" ] || return 0
  in_container systemctl poweroff --no-block >/dev/null 2>&1
  for ((i = 0; i < 300; i++)); do
    kill -0 "$nspawn_pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$leader" 2>/dev/null
}
e2e_on_exit stop_container

in_container() {
  nsenter --target "$leader" --all env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# The container's init: the child of nspawn that lives in a PID namespace of its own.
for ((i = 0; i < 300; i++)); do
  for pid in $(pgrep -P "$nspawn_pid"); do
    if [ "$(readlink "/proc/$pid/ns/pid")" != "$(readlink /proc/self/ns/pid)" ]; then
      leader=$pid
    fi
  done
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$leader" ]; then
  echo "the container did not start; its console:" >&2
  cat "$E2E_WORK/container.log" >&2
  exit 1
fi
# systemctl answers once the manager's socket is up, and tells then how the boot went.
for ((i = 0; i < 600; i++)); do
  state=$(in_container systemctl is-system-running 2>/dev/null)
  case $state in
    running | degraded | maintenance | stopping) break ;;
  esac
  sleep 0.1
done
check_eq "the container boots ($(in_container systemctl --failed --no-legend))" "$state" running

# Scrapes the service through the container's network namespace with the host's curl.
# Sets STATUS; the body is in $E2E_WORK/body.
scrape() {
  STATUS=$(nsenter --target "$leader" --net curl -sS --max-time 5 -o "$E2E_WORK/body" \
    -w '%{http_code}' http://127.0.0.1:9166/metrics) || STATUS=curl-failed
}

# Waits until the service answers a scrape.
wait_for_service() {
  local i
  for ((i = 0; i < 100; i++)); do
    scrape
    [ "$STATUS" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits until the service's journal since SECONDS holds a line with TEXT.
wait_for_journal() {
  local since=$1 text=$2 i
  for ((i = 0; i < 50; i++)); do
    in_container journalctl -u "$service" --since "@$since" -o cat | grep -F "$text" >/dev/null &&
      return 0
    sleep 0.1
  done
  return 1
}

install_package() {
  in_container apt-get install -y -q -o Dpkg::Use-Pty=0 /mnt/test/mailtally.deb \
    >"$E2E_WORK/apt-install-$1.log" 2>&1
}

# After a purge: no file of the package, no unit, no symlink, no conffile, no state.
check_purged() {
  in_container apt-get purge -y -q -o Dpkg::Use-Pty=0 mailtally >"$E2E_WORK/apt-purge-$1.log" 2>&1
  check "apt-get purges the package ($1)" test $? -eq 0
  check_eq "no file is left ($1)" \
    "$(in_container find / -xdev -name '*mailtally*' -not -path '/mnt/*' -not -path '/proc/*')" ''
  for unit in mailtally.service mailtally.socket mailtally-activated.service; do
    check_eq "systemd knows no $unit ($1)" \
      "$(in_container systemctl show --property=LoadState --value "$unit")" not-found
  done
  check_eq "dpkg keeps no record ($1)" \
    "$(in_container dpkg-query -W -f='${db:Status-Abbrev}' mailtally 2>/dev/null)" ''
  check_eq "the system user stays ($1)" "$(in_container id -un mailtally 2>&1)" mailtally
}

# The unit that serves: mailtally.service, until the socket takes over.
service=mailtally.service

# 1. No group dovecot yet: the user cannot join it, and the socket refuses the service.
since=$(in_container date +%s)
check 'apt-get installs the package' install_package first
check_eq 'the service is enabled' "$(in_container systemctl is-enabled mailtally.service)" enabled
check 'the service answers' wait_for_service
check_eq 'the service is active' "$(in_container systemctl is-active mailtally.service)" active
check_eq 'its user is in its own group only' "$(in_container id -nG mailtally)" mailtally

in_container groupadd --system dovecot
in_container cp /mnt/test/stats-standin.service /etc/systemd/system/
in_container systemctl daemon-reload
in_container systemctl start stats-standin.service
for ((i = 0; i < 100; i++)); do
  in_container test -S /run/dovecot/stats && break
  sleep 0.1
done
check_eq 'the stand-in socket is for group dovecot only' \
  "$(in_container stat -c '%U:%G %a' /run/dovecot/stats)" 'root:dovecot 660'
scrape
check_eq 'a scrape answers' "$STATUS" 200
check_eq 'without the group: dovecot_up 0' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 0
check "the journal says: $SOCKET_ERROR" wait_for_journal "$since" "$SOCKET_ERROR"

# 2.
check_purged first

# 3. The group exists now: the postinst adds the user to it.
since=$(in_container date +%s)
check 'apt-get installs the package again' install_package second
check_eq 'its user joined group dovecot' "$(in_container id -nG mailtally)" 'mailtally dovecot'
check 'the service answers again' wait_for_service
check_eq 'the service is active again' "$(in_container systemctl is-active mailtally.service)" active
scrape
check_eq 'with the group: dovecot_up 1' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
check 'with the stand-in table' grep -q '^dovecot_user_num_logins{user="user1@example.net"} ' \
  "$E2E_WORK/body"
check_eq 'descriptors as the unit allows' "$(sample process_max_fds "$E2E_WORK/body")" 16384
promtool check metrics <"$E2E_WORK/body" >"$E2E_WORK/promtool" 2>&1
check "promtool accepts the scrape: $(cat "$E2E_WORK/promtool")" test $? -eq 0
check_clean_journal() {
  local journal
  journal=$(in_container journalctl -u "$service" --since "@$since" -o cat)
  check "the journal of $service has no error line: $journal" \
    bash -c "! grep -qiE 'error|fail' <<<\"\$1\"" _ "$journal"
}
check_clean_journal

# The sandbox as the kernel sees it. Sets PID.
check_sandbox() {
  local status
  PID=$(in_container systemctl show --property=MainPID --value "$service")
  status=$(in_container cat "/proc/$PID/status")
  field() { awk -v name="$1:" '$1 == name { print $2 }' <<<"$status"; }
  check_eq "$service runs as user mailtally" "$(field Uid)" "$(in_container id -u mailtally)"
  check_eq "$service has no new privileges" "$(field NoNewPrivs)" 1
  check_eq "$service has no capabilities" "$(field CapBnd)" 0000000000000000
  check_eq "$service is under a system call filter" "$(field Seccomp)" 2
  echo "security: $(in_container systemd-analyze security "$service" 2>&1 | grep -o 'Overall exposure.*')"
  check_eq "$service yields the CPU: nice 10" \
    "$(in_container cat "/proc/$PID/stat" | sed 's/.*) //' | awk '{ print $17 }')" 10
}
check_sandbox

# 3b. Behind a web configuration file, made as the operator's guide says: TLS and a password,
# the file and the key owned by root and readable by group mailtally only.
. "$here/../common/tls_certificates.sh"
tls_make_ca "$share" ca && tls_make_certificate "$share" server ca IP:127.0.0.1 1001 || exit 1
printf 'tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\nbasic_auth_users:\n  prometheus: %s\n' \
  "$(tls_bcrypt_hash 'packaged secret')" >"$share/web.yml"
in_container mkdir -p /etc/mailtally
for file in web.yml server.pem server.key; do
  in_container install -o root -g mailtally -m 0640 "/mnt/test/$file" "/etc/mailtally/$file"
done
in_container sed -i 's|^ARGS=.*|ARGS="--web.config.file=/etc/mailtally/web.yml"|' /etc/default/mailtally
since=$(in_container date +%s)
in_container systemctl restart mailtally.service
https_scrape() {
  STATUS=$(nsenter --target "$leader" --net curl -sS --max-time 5 --cacert "$share/ca.pem" \
    -o "$E2E_WORK/body" -w '%{http_code}' "$@" https://127.0.0.1:9166/metrics) ||
    STATUS=curl-failed
}
for ((i = 0; i < 100; i++)); do
  https_scrape -u 'prometheus:packaged secret'
  [ "$STATUS" = 200 ] && break
  sleep 0.1
done
check_eq 'the sandboxed service serves TLS with the password' "$STATUS" 200
check_eq 'over TLS: dovecot_up 1' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
https_scrape
check_eq 'and refuses a scrape without it' "$STATUS" 401
scrape
check_eq 'plain HTTP gets told to use TLS' "$STATUS" 400
check_clean_journal
in_container sed -i 's|^ARGS=.*|ARGS=""|' /etc/default/mailtally
in_container systemctl restart mailtally.service
check 'without the file it serves plain HTTP again' wait_for_service
in_container rm -rf /etc/mailtally  # the operator's files, not the package's

# 4. The socket instead of the plain service: systemd listens, the first scrape starts the
# socket's service.
since=$(in_container date +%s)
in_container systemctl disable --now mailtally.service >/dev/null 2>&1
in_container systemctl enable --now mailtally.socket >/dev/null 2>&1
service=mailtally-activated.service
check_eq 'the socket listens' "$(in_container systemctl is-active mailtally.socket)" active
check_eq 'its service waits for the first connection' \
  "$(in_container systemctl is-active "$service")" inactive
scrape
check_eq 'a scrape through the socket' "$STATUS" 200
check_eq 'started it on demand' "$(in_container systemctl is-active "$service")" active
check_eq 'the plain service stays stopped' \
  "$(in_container systemctl is-active mailtally.service)" inactive
check_eq 'through the socket: dovecot_up 1' "$(sample 'dovecot_up{scope="user"}' "$E2E_WORK/body")" 1
check 'through the socket: the stand-in table' \
  grep -q '^dovecot_user_num_logins{user="user1@example.net"} ' "$E2E_WORK/body"
first_pid=$(in_container systemctl show --property=MainPID --value "$service")
scrape
check_eq 'the next scrape goes to the same process' \
  "$STATUS $(in_container systemctl show --property=MainPID --value "$service")" "200 $first_pid"
check_clean_journal
check_sandbox
check 'it has a network of its own' \
  test "$(in_container readlink "/proc/$PID/ns/net")" != "$(in_container readlink /proc/1/ns/net)"
# Only one of the two holds the port: the plain service, started, stops the socket and its
# service.
in_container systemctl start mailtally.service
check_eq 'starting the plain service stops the socket and its service' \
  "$(in_container systemctl is-active mailtally.socket "$service" | tr '\n' ' ')" 'inactive inactive '
check 'and the plain service answers' wait_for_service

# 5.
check_purged second

e2e_finish
