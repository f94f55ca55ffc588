#!/usr/bin/env bash
# The end-to-end scrape benchmark at its smallest (1,000 users, two scrapes each): it runs, and
# prints a row per format, its summary, the chart and the TLS rows. No figure is checked.
#   bash bench/scrape_e2e_smoke.sh BUILD_DIR
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/scrape_e2e_smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$(dirname "$0")/scrape_e2e.py" --build-dir "$1" --users 1000 --repetitions 2 \
  --idle-seconds 0.2 --svg "$work/chart.svg" --tls-users 1000 | tee "$work/out"
for format in text protobuf gzip; do
  grep -Eq "^ +1000  $format +[0-9]+ " "$work/out" || { echo "no row for $format" >&2; exit 1; }
done
grep -q '^ratios mailtally / floor' "$work/out" || { echo "no summary line" >&2; exit 1; }
for format in text gzip; do
  grep -Eq "^ +1000  $format +\| +[0-9.]+ " "$work/out" || { echo "no TLS row for $format" >&2; exit 1; }
done
grep -q '<polyline' "$work/chart.svg" || { echo "no chart" >&2; exit 1; }
