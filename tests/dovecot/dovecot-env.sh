#!/usr/bin/env bash
# A private, throw-away Dovecot 2.3 with its old-stats service, for tests that need the real
# statistics socket. Everything lives in one directory; the system's Dovecot is never touched.
#
#   dovecot-env.sh start DIR          write DIR/dovecot.conf, start Dovecot, write DIR/env
#   dovecot-env.sh login DIR [--from ADDR] USER...
#                                     log each user in over IMAP and run a few commands
#   dovecot-env.sh stop DIR           stop that Dovecot (safe to call more than once)
#
# DIR/env holds shell assignments for the caller: STATS_SOCKET (the old-stats socket),
# IMAP_PORT, DOVECOT_CONFIG and DOVECOT_PID. Known users: alice@example.org, bob@example.org,
# carol@example.net, all with the password "secret". Needs root, as Dovecot's master does.
set -euo pipefail

readonly USERS=(alice@example.org bob@example.org carol@example.net)
readonly PASSWORD=secret
# The mail processes run as nobody: an unprivileged uid that exists everywhere, so no system
# account has to be created for the tests.
readonly MAIL_USER=nobody

die() {
  echo "dovecot-env: $*" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

write_users() {
  local dir=$1 uid gid user
  uid=$(id -u "$MAIL_USER")
  gid=$(id -g "$MAIL_USER")
  : >"$dir/users"
  for user in "${USERS[@]}"; do
    echo "$user:{PLAIN}$PASSWORD:$uid:$gid::$dir/home/$user::" >>"$dir/users"
    mkdir -p "$dir/home/$user/Maildir"
    chown -R "$uid:$gid" "$dir/home/$user"
  done
  chmod 0644 "$dir/users"
}

write_config() {
  local dir=$1 port=$2
  cat >"$dir/dovecot.conf" <<CONF
# Written by dovecot-env.sh for one test run.
base_dir = $dir/run
state_dir = $dir/state
instance_name = mailtally-test-$port
log_path = $dir/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
first_valid_uid = 1
mail_location = maildir:~/Maildir
# Mail processes must not wait for the newer stats service, which is not configured here.
stats_writer_socket_path =

passdb {
  driver = passwd-file
  args = $dir/users
}
userdb {
  driver = passwd-file
  args = $dir/users
}

mail_plugins = \$mail_plugins old_stats
protocol imap {
  mail_plugins = \$mail_plugins imap_old_stats
}
plugin {
  old_stats_refresh = 1 secs
}

service old-stats {
  unix_listener old-stats {
    mode = 0666
  }
  fifo_listener old-stats-mail {
    mode = 0666
  }
  fifo_listener old-stats-user {
    mode = 0666
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $port
  }
  inet_listener imaps {
    port = 0
  }
}
CONF
}

write_env() {
  local dir=$1 port=$2 pid=$3
  cat >"$dir/env" <<ENV
STATS_SOCKET=$dir/run/old-stats
IMAP_PORT=$port
DOVECOT_CONFIG=$dir/dovecot.conf
DOVECOT_PID=$pid
ENV
}

# Waits up to about ten seconds for a path to appear.
wait_for() {
  local path=$1 i
  for ((i = 0; i < 100; i++)); do
    [ -e "$path" ] && return 0
    sleep 0.1
  done
  return 1
}

start() {
  local dir=$1 port pid
  [ "$(id -u)" -eq 0 ] || die "must run as root: Dovecot's master process needs it"
  command -v dovecot >/dev/null || die "dovecot is not installed (run scripts/install-deps.sh)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  # Dovecot's auth and mail processes run unprivileged and must reach the files in here.
  chmod 0755 "$dir"
  mkdir -p "$dir/state"
  write_users "$dir"
  # Another test may take the free port before Dovecot binds it; then try another one.
  local tries
  for ((tries = 1; ; tries++)); do
    port=$(free_port)
    write_config "$dir" "$port"
    dovecot -c "$dir/dovecot.conf" 2>>"$dir/start.log" && break
    [ "$tries" -lt 3 ] || die "dovecot did not start; see $dir/start.log and $dir/dovecot.log"
  done
  if ! wait_for "$dir/run/old-stats" || ! wait_for "$dir/run/master.pid"; then
    stop "$dir"
    die "the old-stats socket did not appear; see $dir/dovecot.log"
  fi
  pid=$(cat "$dir/run/master.pid")
  write_env "$dir" "$port" "$pid"
  echo "STATS_SOCKET=$dir/run/old-stats"
  echo "IMAP_PORT=$port"
}

login() {
  local dir=$1
  shift
  local from=127.0.0.1
  if [ "${1-}" = --from ]; then
    from=$2
    shift 2
  fi
  [ -f "$dir/env" ] || die "no running Dovecot in $dir"
  # shellcheck source=/dev/null
  . "$dir/env"
  python3 - "$IMAP_PORT" "$from" "$PASSWORD" "$@" <<'PY'
import imaplib
import sys

port, source, password, users = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]


class SourcedIMAP(imaplib.IMAP4):
    # Binding the client's address lets a test show up from several loopback addresses.
    def _create_socket(self, timeout):
        import socket
        return socket.create_connection((self.host, self.port), timeout,
                                        source_address=(source, 0))


for user in users:
    imap = SourcedIMAP("127.0.0.1", port, timeout=10)
    imap.login(user, password)
    imap.select("INBOX")
    imap.append("INBOX", None, None, b"Subject: hello\r\n\r\nA test message.\r\n")
    imap.search(None, "ALL")
    imap.fetch("1:*", "(FLAGS BODY.PEEK[HEADER])")
    imap.noop()
    imap.close()
    imap.logout()
PY
}

stop() {
  local dir=$1 pid="" i
  [ -f "$dir/dovecot.conf" ] || return 0
  [ -f "$dir/run/master.pid" ] && pid=$(cat "$dir/run/master.pid")
  doveadm -c "$dir/dovecot.conf" stop >/dev/null 2>&1 || true
  if [ -n "$pid" ]; then
    for ((i = 0; i < 50; i++)); do
      kill -0 "$pid" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

main() {
  [ $# -ge 2 ] || die "usage: dovecot-env.sh start|login|stop DIR [...]"
  local command=$1
  shift
  case "$command" in
    start) start "$1" ;;
    login) login "$@" ;;
    stop) stop "$1" ;;
    *) die "unknown command: $command" ;;
  esac
}

main "$@"
