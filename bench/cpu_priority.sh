#!/usr/bin/env bash
# What mailtally's CPU priority changes beside a CPU-bound load: builds mailtally and the
# stand-in in Release (in build-release/, or $MAILTALLY_RELEASE_DIR) and runs
# bench/cpu_priority.py, as root, with one busy loop per core beside the scrapes:
#   sudo bash bench/cpu_priority.sh                 # about a minute and a half
#   sudo bash bench/cpu_priority.sh --users 10000 --seconds 5
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${MAILTALLY_RELEASE_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAILTALLY_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target mailtally mailtally-stats-standin \
  >/dev/null
exec python3 bench/cpu_priority.py --build-dir "$build_dir" "$@"
