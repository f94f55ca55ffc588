#!/usr/bin/env bash
# Checks the built Debian package as a file: lintian finds no error or warning; the files,
# their modes and the control fields are those an installation needs; the binary is hardened
# and stripped; the unit passes systemd-analyze's security and verify checks.
# Usage: package_test.sh PACKAGE_BUILD_DIR      (the folder packaging/build-deb.sh built)
set -uo pipefail
package_dir=$1
. "$(dirname "$0")/../e2e/lib.sh"
e2e_init "$package_dir/cmd/mailtally/mailtally"
for tool in lintian systemd-analyze readelf; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/install-deps.sh --test installs it)" >&2
    exit 77
  fi
done

packages=("$package_dir"/mailtally_*.deb)
check_eq 'one package was built' "${#packages[@]}" 1
deb=${packages[0]}
echo "package: $deb"

# Lintian runs as root here, which it warns about on standard error only.
lintian --fail-on error,warning --display-info "$deb" >"$E2E_WORK/lintian" 2>"$E2E_WORK/lintian.err"
status=$?
check "lintian finds no error or warning: $(cat "$E2E_WORK/lintian" "$E2E_WORK/lintian.err")" \
  test "$status" -eq 0
echo "lintian: $(grep -c . "$E2E_WORK/lintian") remarks"
sed 's/^/  /' "$E2E_WORK/lintian"

check_eq 'the files, their modes and owners' \
  "$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }')" \
  "$(grep -v '^#' "$(dirname "$0")/contents.txt")"

field() { dpkg-deb -f "$deb" "$1"; }
check_eq 'package name' "$(field Package)" mailtally
check_eq 'version from the changelog' "$(field Version)" \
  "$(sed -n '1s/^mailtally (\(.*\)) .*/\1/p' "$(dirname "$0")/../../packaging/changelog")"
depends=$(field Depends)
for dependency in adduser 'libc6 (>=' 'libstdc++6 (>=' 'zlib1g (>=' 'libssl3 (>=' \
  'libyaml-cpp0.7 (>=' 'libcrypt1 (>='; do
  check "Depends names $dependency: $depends" grep -qF "$dependency" <<<"$depends"
done

dpkg-deb -e "$deb" "$E2E_WORK/control"
check_eq 'the defaults file is the one conffile' "$(cat "$E2E_WORK/control/conffiles")" \
  /etc/default/mailtally
for script in postinst prerm postrm; do
  check "$script is executable" test -x "$E2E_WORK/control/$script"
  check "$script is valid sh" sh -n "$E2E_WORK/control/$script"
done
check 'postinst creates the system user with adduser' \
  grep -q 'adduser .*--system .*mailtally' "$E2E_WORK/control/postinst"

root=$E2E_WORK/root
dpkg-deb -x "$deb" "$root"
binary=$root/usr/bin/mailtally
check 'the binary is position independent' \
  grep -q 'DYN (Position-Independent Executable' <(readelf -hlW "$binary")
check 'full RELRO: a RELRO segment' grep -q GNU_RELRO <(readelf -lW "$binary")
check 'full RELRO: bound now' grep -q 'FLAGS.*BIND_NOW' <(readelf -dW "$binary")
check 'fortified functions' grep -q '__[a-z]*_chk' <(readelf --dyn-syms -W "$binary")
check 'stack protector' grep -q '__stack_chk_fail' <(readelf --dyn-syms -W "$binary")
check 'stripped: no symbol table' bash -c "! readelf -SW '$binary' | grep -qE '\.symtab|\.debug_'"

check_eq 'the defaults file passes no arguments' \
  "$(grep -v '^#' "$root/etc/default/mailtally" | grep .)" 'ARGS=""'
check 'and shows the Dovecot 2.3 socket flags' \
  grep -q '^# ARGS=.*--dovecot.socket-path=/run/dovecot/old-stats' "$root/etc/default/mailtally"
check_eq 'the manual page names and sums up the program' \
  "$(lexgrog "$root/usr/share/man/man1/mailtally.1.gz" 2>&1)" \
  "$root/usr/share/man/man1/mailtally.1.gz: \"mailtally - Prometheus metrics exporter for Dovecot\""

unit=$root/lib/systemd/system/mailtally.service
check_eq 'the unit reads the defaults file' "$(grep -E '^(EnvironmentFile|ExecStart)=' "$unit")" \
  "EnvironmentFile=-/etc/default/mailtally
ExecStart=/usr/bin/mailtally \$ARGS"
systemd-analyze security --offline=yes --threshold=15 "$unit" >"$E2E_WORK/security" 2>&1
status=$?
check "systemd-analyze scores the unit at most 1.5: $(tail -1 "$E2E_WORK/security")" \
  test "$status" -eq 0
echo "security: $(grep -o 'Overall exposure level.*' "$E2E_WORK/security")"

# The service that mailtally.socket starts serves the socket it is handed and has no network.
activated=$root/lib/systemd/system/mailtally-activated.service
check_eq 'the socket-started unit serves the handed-over socket' \
  "$(grep -E '^(Sockets|ExecStart)=' "$activated")" \
  "ExecStart=/usr/bin/mailtally --web.systemd-socket \$ARGS
Sockets=mailtally.socket"
check_eq 'the socket listens on the default port' \
  "$(grep -E '^(ListenStream|Service)=' "$root/lib/systemd/system/mailtally.socket")" \
  "ListenStream=9166
Service=mailtally-activated.service"
systemd-analyze security --offline=yes --threshold=5 "$activated" >"$E2E_WORK/security" 2>&1
status=$?
check "systemd-analyze scores the socket-started unit at most 0.5: $(tail -1 "$E2E_WORK/security")" \
  test "$status" -eq 0
echo "security: $(grep -o 'Overall exposure level.*' "$E2E_WORK/security")"
# verify resolves the unit's dependencies and command in the root it is given: the package's
# files, with the host's targets and slices for the units the service is ordered against.
cp -a /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/lib/systemd/system/"
for unit in mailtally.service mailtally.socket mailtally-activated.service; do
  verify=$(systemd-analyze verify --man=no --root="$root" "$unit" 2>&1)
  check "systemd-analyze verify prints nothing for $unit: $verify" test -z "$verify"
done

e2e_finish
