#!/usr/bin/env zsh
# Prints, one per line, the matches that zsh's completion system offers at the end of the
# command line given as the only argument. An interactive zsh on a pseudo-terminal loads the
# completion script from `mailtally --completion-script-zsh` and is sent the line and a tab.
emulate -L zsh
zmodload zsh/zpty || exit 2
line=$1
# The terminal echoes what is typed, so the markers are written split in two on the command line
# and appear whole only in what compadd prints.
begin='OFFERED<<'
end='>>OFFERED'

zpty completer zsh -f -i || exit 2
zpty -w completer 'PS1="> "; unsetopt BEEP'
zpty -w completer 'source <(mailtally --completion-script-zsh)'
# Matches are added through compadd; record them as they are offered.
zpty -w completer 'compadd() { local -a offered; builtin compadd -O offered "$@"; print -r -- "OFFERED<""<${(j: :)offered}>"">OFFERED"; builtin compadd "$@"; }'
zpty -w -n completer "$line"$'\t'

output=
# Ten seconds at most, only to end a broken run; a working one answers at once.
for attempt in {1..100}; do
  chunk=
  if zpty -r -t completer chunk; then
    output+=$chunk
    [[ $output == *"$begin"*"$end"* ]] && break
  else
    sleep 0.1
  fi
done
zpty -d completer

if [[ $output != *"$begin"*"$end"* ]]; then
  print -u2 -r -- "no completion came back; the shell printed:"
  print -u2 -r -- "$output"
  exit 1
fi
matches=${${output#*$begin}%%$end*}
print -rl -- ${=matches}
