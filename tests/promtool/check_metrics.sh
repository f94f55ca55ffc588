#!/usr/bin/env bash
# Writes a realistic gathering in the text format and has Prometheus's promtool parse and lint
# it. The output must parse; the lint warnings that remain are listed in expected_warnings.txt
# and must match exactly. To refresh that list after a deliberate change:
#   WRITER=build/tests/promtool/write_sample_gathering
#   $WRITER /tmp/g.txt && promtool check metrics < /tmp/g.txt 2>&1 | sort > tests/promtool/expected_warnings.txt
set -euo pipefail

writer=$1
output=$2
expected=$3
reports=$(mktemp -d)
. "$(dirname "$0")/../common/sanitizer_reports.sh"
sanitizer_reports_watch "$reports"
trap 'status=$?; sanitizer_reports_check || status=1; rm -rf "$reports"; exit $status' EXIT

if ! command -v promtool >/dev/null; then
  echo "promtool not found; scripts/install-deps.sh installs it (package prometheus)" >&2
  exit 1
fi

"$writer" "$output"

status=0
promtool check metrics <"$output" >"$output.lint" 2>&1 || status=$?
# 0: clean; 3: parsed, with lint problems; anything else: the text did not parse.
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
  echo "promtool could not check the output (status $status):" >&2
  cat "$output.lint" >&2
  exit 1
fi

if ! diff -u "$expected" <(sort "$output.lint"); then
  echo "promtool's warnings differ from $expected" >&2
  exit 1
fi
echo "promtool parsed $(grep -c '^# TYPE' "$output") families; warnings as expected"
