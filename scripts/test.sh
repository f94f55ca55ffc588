#!/usr/bin/env bash
# Builds mailtally and runs every test: unit tests, the end-to-end tests against the stand-in
# statistics service, a real Dovecot and a real Prometheus, and the Debian package, its service
# under a real systemd, the dashboard and the alert rules.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
build_dir=${MAILTALLY_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMAILTALLY_BUILD_TESTS=ON -DMAILTALLY_BUILD_BENCHMARKS=ON "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600
