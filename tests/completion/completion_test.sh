#!/usr/bin/env bash
# Loads mailtally's completion script into a real shell and checks what it offers.
# Usage: completion_test.sh bash|zsh PATH_TO_MAILTALLY
set -euo pipefail
shell=$1
binary=$2
here=$(cd "$(dirname "$0")" && pwd)

# The completion scripts run the program by the name typed, so it must be found on PATH.
work=$(mktemp -d)
. "$here/../common/sanitizer_reports.sh"
sanitizer_reports_watch "$work/sanitizer-reports"
trap 'status=$?; sanitizer_reports_check || status=1; rm -rf "$work"; exit $status' EXIT
mkdir "$work/bin"
ln -s "$binary" "$work/bin/mailtally"
export PATH="$work/bin:$PATH"
# compinit writes its dump file into the home directory.
export HOME="$work" ZDOTDIR="$work"

complete() {
  case $shell in
    bash) bash --norc --noprofile "$here/bash_complete.bash" "$1" ;;
    zsh) zsh -f "$here/zsh_complete.zsh" "$1" ;;
  esac
}

failures=0
expect() {
  local line=$1 expected=$2 actual
  actual=$(complete "$line")
  if [[ $actual != "$expected" ]]; then
    printf '%s: completing "%s"\n  expected: %s\n  got:      %s\n' "$shell" "$line" \
      "${expected//$'\n'/ }" "${actual//$'\n'/ }" >&2
    failures=$((failures + 1))
  fi
}

all_flags=$'--help\n--web.listen-address\n--web.telemetry-path\n--dovecot.socket-path\n--dovecot.scopes\n--web.systemd-socket\n--web.max-requests'
all_flags+=$'\n--web.config.file'
expect "mailtally --" "$all_flags"
expect "mailtally --web." $'--web.listen-address\n--web.telemetry-path\n--web.systemd-socket\n--web.max-requests\n--web.config.file'
expect "mailtally --web.c" "--web.config.file"
expect "mailtally --web.listen-address=:1 --dovecot.sc" "--dovecot.scopes"

if [[ $failures -ne 0 ]]; then
  exit 1
fi
echo "$shell completion offers the expected flags"
