#!/usr/bin/env zsh
# zsh_complete.zsh FOLDER LINE…: for each LINE, prints what zsh offers when a
# tab is typed after it, sorted, one a line, then a line "--"; with the
# completion functions of FOLDER.
# zsh completes only in an interactive shell: this starts one on a
# pseudo-terminal, wraps compadd to print what it is handed, and types.
zmodload zsh/zpty zsh/zselect || exit 1
export TERM=xterm
zpty z zsh -f -i || exit 1
TRAPEXIT() { zpty -d z 2>/dev/null; }

out=
# Reads the shell's output until it holds $1; gives up after 20 seconds.
read_until() {
  local chunk
  integer deadline=$((SECONDS + 20))
  while [[ $out != *$1* ]]; do
    ((SECONDS < deadline)) || { print -u2 "no $1 from zsh"; exit 1; }
    if zpty -t z; then
      zpty -r z chunk && out+=$chunk
    else
      zselect -t 5
    fi
  done
}

# The markers are typed split in two so that the echo of the typed line does
# not hold them.
zpty -w z "bindkey -e; PROMPT=; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z 'compadd() {
  builtin compadd -O __hits "$@"
  local h; for h in $__hits; do print -r -- "<hit>$h</hit>"; done
  builtin compadd "$@"
}'
zpty -w z 'print "<rea""dy>"'
read_until '<ready>'
shift
integer n=0
for line; do
  ((n++))
  out=
  zpty -w -n z "$line"$'\t'
  zpty -w z $'\C-a\C-k print "<done""'"$n"'>"'
  read_until "<done$n>"
  print -r -- "$out" | grep -o '<hit>[^<]*</hit>' | sed -e 's/<hit>//' -e 's/<\/hit>//' | sort -u
  print -- --
done
