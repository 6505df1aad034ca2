# bash completion for tovana-control
# Options come before the words; the first word is a command word or a code.

_tovana_control() {
  # Split the line up to the cursor at white space only, so that an address
  # given as -server=https://… stays one word.
  local line=${COMP_LINE:0:$COMP_POINT} words i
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
  for ((i = 1; i < last; i++)); do
    case ${words[i]} in
      -server | --server)
        ((i++))
        ((i == last)) && return 0 # the address
        ;;
      --)
        # Only words follow.
        ((i + 1 == last)) && COMPREPLY=($(compgen -W 'helper share' -- "$cur"))
        return 0
        ;;
      -*) ;;
      *) return 0 ;; # a word is there already: codes follow
    esac
  done
  COMPREPLY=($(compgen -W '-server -h helper share' -- "$cur"))
}
complete -F _tovana_control tovana-control
