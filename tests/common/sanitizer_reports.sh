# shellcheck shell=bash
# Sanitizer reports that cannot be lost: sourced by every shell test that starts a built program
# (tests/e2e/lib.sh does it for its users).
#
#   sanitizer_reports_watch DIR   every process started from here on writes its sanitizer
#                                 reports into DIR, not to a standard error that a test may
#                                 redirect, throw away or never read
#   sanitizer_reports_check       prints every report written so far; fails when there is one
#
# Options already in ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS are kept, log_path aside; a
# report of undefined behaviour gets its stack unless they say otherwise. In a build without
# sanitizers nothing is ever written and the check passes.

sanitizer_reports_watch() {
  SANITIZER_REPORTS=$1
  mkdir -p "$SANITIZER_REPORTS"
  UBSAN_OPTIONS=print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}
  local variable
  for variable in ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    # One prefix for all three: in a combined build the last one read wins for the process.
    export "$variable=${!variable:+${!variable}:}log_path=$SANITIZER_REPORTS/report"
  done
}

sanitizer_reports_check() {
  local report status=0
  for report in "$SANITIZER_REPORTS"/*; do
    [ -f "$report" ] || continue
    printf 'FAIL: sanitizer report of process %s:\n' "${report##*.}" >&2
    cat "$report" >&2
    status=1
  done
  return "$status"
}
