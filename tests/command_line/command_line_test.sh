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
[[ $(wc -l <"$work/err") -eq 16 ]] || fail "with COLUMNS=120 no help text wraps"
COLUMNS=120 run "$binary" --help-long
[[ $(wc -l <"$work/out") -eq 16 && -z $err ]] || fail "long help goes to standard output, laid out by COLUMNS"

printf '# from a file\r\n--help-man\r\n' >"$work/args.txt"
run "$binary" "@$work/args.txt" --verbose
[[ $status -eq 0 && $(sed -n 1p "$work/out") == '.TH mailtally 1  ""' && -z $err ]] ||
  fail "an argument file on disk is read: $err"

run "$binary" "@$work"
[[ $err == "mailtally: error: failed to read arguments from \"$work\": Is a directory, try --help" ]] ||
  fail "a directory named as argument file: $err"

# COLUMNS that names no width (zero, negative, not an integer) is ignored, as if unset; one beyond
# any terminal, however many digits it has, lays out as the widest, where nothing wraps.
help80=$("$binary" --help 2>&1)
help120=$(COLUMNS=120 "$binary" --help 2>&1)
for columns in 0 -1 -9223372036854775808 -99999999999999999999 '' x80; do
  COLUMNS=$columns run "$binary" --help
  [[ $status -eq 0 && $err == "$help80" ]] || fail "COLUMNS=$columns lays help out for 80: $err"
  COLUMNS=$columns run "$binary" --help-long
  [[ $status -eq 0 && $out == "$help80" ]] || fail "COLUMNS=$columns lays long help out for 80: $err"
done
for columns in 1000 1001 9223372036854775807 99999999999999999999; do
  COLUMNS=$columns run "$binary" --help
  [[ $status -eq 0 && $err == "$help120" ]] || fail "COLUMNS=$columns wraps nothing: $err"
done
COLUMNS=1 run "$binary" --help
[[ $status -eq 0 && $(sed -n 3p "$work/err") == "Prometheus" ]] ||
  fail "COLUMNS=1 puts a word on each line: $err"

# Argument files naming each other four times over, eleven levels deep, are refused quickly
# rather than expanded to millions of arguments.
for level in 0 1 2 3 4 5 6 7 8 9; do
  printf '@%s\n' "$work/a$((level + 1))"{,,,} >"$work/a$level"
done
echo --help >"$work/a10"
timeout 30 "$binary" "@$work/a0" >"$work/out" 2>"$work/err"
status=$?
[[ $status -eq 1 && ! -s $work/out && $(cat "$work/err") == \
  "mailtally: error: failed to open arguments file \"$work/a10\": argument files opened more than 10000 times, try --help" ]] ||
  fail "argument files fanning out end in one error line, status $status: $(head -c 300 "$work/err")"

echo "@$work/self" >"$work/self"
run "$binary" "@$work/self"
[[ $status -eq 1 && $err == "mailtally: error: failed to read arguments from \"$work/self\": argument files nested more than 32 levels deep, try --help" ]] ||
  fail "an argument file naming itself: $err"

# A million arguments from files is the limit, reached exactly here; one more is refused.
{
  echo '# a million arguments'
  yes -- --no-help | head -n 999999
  echo --help-man
} >"$work/million"
run "$binary" "@$work/million"
[[ $status -eq 0 && $(sed -n 1p "$work/out") == '.TH mailtally 1  ""' && -z $err ]] ||
  fail "a million arguments from a file are read: $err"
echo --help >"$work/one"
run "$binary" "@$work/one" "@$work/million"
[[ $status -eq 1 && $err == "mailtally: error: failed to read arguments from \"$work/million\": argument files expand to more than 1000000 arguments, try --help" ]] ||
  fail "an argument beyond a million: $err"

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
