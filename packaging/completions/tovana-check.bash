# bash completion for tovana-check: options only.

_tovana_check() {
  # Split the line up to the cursor at white space only, so that an address
  # given as -server=https://… stays one word.
  local line=${COMP_LINE:0:$COMP_POINT} words
  if [ -n "${ZSH_VERSION-}" ]; then
    # zsh's bashcompinit: arrays from 0 as in bash.
    setopt localoptions ksharrays
    words=(${=line})
  else
    read -ra words <<<"$line"
  fi
  [[ $line == *[[:space:]] ]] && words+=("")
  local last=$((${#words[@]} - 1)) cur=${words[${#words[@]} - 1]}
  COMPREPLY=()
  case ${words[last - 1]} in
    -server | --server) return 0 ;; # the address
  esac
  COMPREPLY=($(compgen -W '-server -h' -- "$cur"))
}
complete -F _tovana_check tovana-check
