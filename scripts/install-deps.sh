#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing mailtally need.
# Idempotent: apt-get runs only when a package is missing. Further packages may be named as
# arguments (scripts/fuzz.sh adds its compiler that way).
set -euo pipefail

packages=(
  cmake g++ make ninja-build pkg-config
  libboost-dev zlib1g-dev libxxhash-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev
  dovecot-core dovecot-imapd prometheus
  curl zsh bash python3 procps
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=sudo
else
  sudo_cmd=
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo_cmd apt-get update -qq
# The packaged services must not start on the host: tests run their own instances.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
  $sudo_cmd chmod +x "$policy"
  trap '$sudo_cmd rm -f "$policy"' EXIT
fi
$sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
