#!/usr/bin/env bash
# Runs the built program for what only a real process shows: the error prefix taken from the
# name it was invoked by, and the help layout width taken from COLUMNS or the terminal.
# Usage: command_line_test.sh PATH_TO_MAILTALLY
set -uo pipefail
binary=$1

work=$(mktemp -d)
. "$(dirname "$0")/../common/sanitizer_reports.sh"
sanitizer_reports_watch "$work/sanitizer-reports"
trap 'status=$?; sanitizer_reports_check || status=1; rm -rf "$work"; exit $status' EXIT
ln -s "$binary" "$work/othername"
unset COLUMNS

failures=0
fail() {
  printf 'FAIL: %s\n' "$1" >&2
  failures=$((failures + 1))
}

# Runs the command with stdout and stderr captured; sets status, out and err.
run() {
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run "$work/othername" --verbose
[[ $status -eq 1 ]] || fail "an error exits with status 1, not $status"
[[ $err == "othername: error: unknown long flag '--verbose', try --help" ]] ||
  fail "the error names the link it was invoked by: $err"
[[ $(wc -l <"$work/err") -eq 1 && -z $out ]] || fail "an error is one line on standard error"

run "$work/othername" --help
[[ $status -eq 0 && -z $out ]] || fail "help goes to standard error with status 0"
[[ $(sed -n 1p "$work/err") == "usage: mailtally [<flags>]" ]] || fail "help names the application"
indent=$(printf '%32s' '')
[[ $(sed -n 7p "$work/err") == "${indent}--help-long and --help-man)." ]] ||
  fail "help written to a file is laid out for 80 columns"

COLUMNS=120 run "$binary" --help
[[ $(wc -l <"$work/err") -eq 13 ]] || fail "with COLUMNS=120 no help text wraps"
COLUMNS=120 run "$binary" --help-long
[[ $(wc -l <"$work/out") -eq 13 && -z $err ]] || fail "long help goes to standard output, laid out by COLUMNS"

printf '# from a file\r\n--help-man\r\n' >"$work/args.txt"
run "$binary" "@$work/args.txt" --verbose
[[ $status -eq 0 && $(sed -n 1p "$work/out") == '.TH mailtally 1  ""' && -z $err ]] ||
  fail "an argument file on disk is read: $err"

run "$binary" "@$work"
[[ $err == "mailtally: error: failed to read arguments from \"$work\": Is a directory, try --help" ]] ||
  fail "a directory named as argument file: $err"

# On a terminal of 60 columns, with COLUMNS unset, help is laid out for 60 columns.
if command -v script >/dev/null; then
  script -qec "stty cols 60; '$binary' --help" /dev/null </dev/null >"$work/terminal"
  [[ $(sed -n 6p "$work/terminal" | tr -d '\r') == "  --help                        Show context-sensitive help" ]] ||
    fail "help on a terminal follows its width: $(sed -n 6p "$work/terminal")"
else
  echo "script(1) not found: terminal width not checked" >&2
fi

if [[ $failures -ne 0 ]]; then
  exit 1
fi
echo "the command line behaves as a process"
