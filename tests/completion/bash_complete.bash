#!/usr/bin/env bash
# Prints, one per line, the matches that bash's programmable completion offers at the end of the
# command line given as the only argument, after loading `mailtally --completion-script-bash`.
# The completion function is found through `complete -p` and called the way readline calls it.
set -euo pipefail
line=$1

source <(mailtally --completion-script-bash)
registration=$(complete -p mailtally)
[[ $registration =~ -F\ ([^ ]+) ]] || { echo "no completion function in: $registration" >&2; exit 1; }
function=${BASH_REMATCH[1]}

read -r -a COMP_WORDS <<<"$line"
# A line ending in a space completes a new, empty word.
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
COMPREPLY=()
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
printf '%s\n' "${COMPREPLY[@]}"
