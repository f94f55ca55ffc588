#!/usr/bin/env bash
# The end-to-end scrape benchmark: builds mailtally, the stand-in, the floor server and the
# client in Release (in build-release/, or $MAILTALLY_RELEASE_DIR), then scrapes mailtally and
# the floor in turn for 1,000, 10,000 and 100,000 users, in text, delimited protobuf and gzip:
#   bash bench/scrape_e2e.sh                        # about two to three minutes
#   bash bench/scrape_e2e.sh --quick --svg chart.svg
#   bash bench/scrape_e2e.sh --million             # and 1,000,000 users: minutes more
# Other arguments go to bench/scrape_e2e.py (--users, --repetitions, --idle-seconds).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir=${MAILTALLY_RELEASE_DIR:-build-release}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMAILTALLY_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target mailtally mailtally-stats-standin serve_prepared_body scrape_client >/dev/null
exec python3 bench/scrape_e2e.py --build-dir "$build_dir" "$@"
