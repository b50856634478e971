# bash completion for sitekit
_sitekit() {
  local cur prev cmd w
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  cmd=""
  for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $w in discover|test|help) cmd=$w; break ;; esac
  done
  if [ "$prev" = --format ]; then
    case $cmd in
      discover) COMPREPLY=($(compgen -W "table json csv" -- "$cur")) ;;
      test) COMPREPLY=($(compgen -W "text json" -- "$cur")) ;;
    esac
    return
  fi
  case $cmd in
    "") COMPREPLY=($(compgen -W "discover test help -l --logs -h --help --version" -- "$cur")) ;;
    discover) COMPREPLY=($(compgen -W "--all --format -l --logs -h --help" -- "$cur")) ;;
    test) COMPREPLY=($(compgen -W "--tamsel --xovis --brickstream --dhcp --static --format -l --logs -h --help" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "discover test" -- "$cur")) ;;
  esac
}
complete -F _sitekit sitekit
