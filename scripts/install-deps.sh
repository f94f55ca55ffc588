#!/usr/bin/env bash
# Installs the Debian packages that mailtally needs:
#   bash scripts/install-deps.sh            building and running (scripts/run.sh)
#   bash scripts/install-deps.sh --package  and building the Debian package (packaging/)
#   bash scripts/install-deps.sh --test     and every test (scripts/test.sh): Dovecot,
#                                           Prometheus, lintian, systemd-nspawn and friends
#   bash scripts/install-deps.sh --fuzz     and the fuzz targets' compiler (scripts/fuzz.sh)
# Idempotent: apt-get and npm run only when something is missing.
set -euo pipefail

level=${1:-run}
case $level in
  run | --package | --test | --fuzz) ;;
  *) echo "usage: $0 [--package | --test | --fuzz]" >&2; exit 2 ;;
esac

packages=(cmake g++ ninja-build libboost-dev zlib1g-dev curl)
# The web configuration file: YAML, bcrypt from the system's crypt library, SHA-256 from libcrypto.
packages+=(libyaml-cpp-dev libcrypt-dev libssl-dev)
if [ "$level" != run ]; then
  packages+=(dpkg-dev file)
fi
if [ "$level" = --fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "$level" = --test ]; then
  packages+=(
    libgtest-dev libgmock-dev libbenchmark-dev protobuf-compiler libprotobuf-dev
    python3 procps zsh bash gzip wrk
    dovecot-core dovecot-imapd prometheus
    lintian man-db systemd systemd-container debootstrap
  )
  # The dashboard's check against Grafana's published schema runs on node; a machine that has
  # node from elsewhere keeps it.
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=sudo
else
  sudo_cmd=
fi

if [ ${#missing[@]} -gt 0 ]; then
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
fi

# Grafana's dashboard schema and the TypeScript compiler that checks the dashboard against it,
# pinned, in a folder of their own (tests/dashboard reads the same default).
if [ "$level" = --test ]; then
  node_dir=${MAILTALLY_NODE_DIR:-/usr/local/lib/mailtally-test-node}
  node_packages=(@grafana/schema@13.2.3 typescript@5.9.3)
  if ! npm ls --prefix "$node_dir" "${node_packages[@]}" >/dev/null 2>&1; then
    echo "installing into $node_dir: ${node_packages[*]}" >&2
    $sudo_cmd mkdir -p "$node_dir"
    $sudo_cmd npm install --prefix "$node_dir" --no-audit --no-fund --silent "${node_packages[@]}" >&2
  fi
fi
