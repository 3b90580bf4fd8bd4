# bash completion for lumenwick-cli: its commands, each command's options and
# file names. The option lists are those of `lumenwick-cli COMMAND --help`
# (a test compares them).

_lumenwick_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local every='--no-progress -q --quiet -h --help -V --version'
  local command= i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -o | --output | -O | --output-dir | --password-file | --files-from) ((i++)) ;;  # and its value
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  case $prev in
    -O | --output-dir)
      compopt -o dirnames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    -o | --output | --password-file | --files-from)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  local options=$every
  case $command in
    encrypt | decrypt)
      options="-o --output -O --output-dir --in-place -r --recursive --files-from -0 --null"
      options+=" -f --force --password-file --password-stdin --stop-on-error --verbose --json $every"
      ;;
    check)
      options="-r --recursive --files-from -0 --null --password-file --password-stdin"
      options+=" --stop-on-error --verbose --json $every"
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'encrypt decrypt check help' -- "$cur")
  elif [[ $command == help ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'encrypt decrypt check' -- "$cur")
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _lumenwick_cli lumenwick-cli
