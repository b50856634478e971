# bash completion for sitekit
_sitekit() {
  local cur cmd w
  cur=${COMP_WORDS[COMP_CWORD]}
  cmd=""
  for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $w in discover|test|help) cmd=$w; break ;; esac
  done
  case $cmd in
    "") COMPREPLY=($(compgen -W "discover test help -l --logs -h --help" -- "$cur")) ;;
    discover) COMPREPLY=($(compgen -W "-l --logs -h --help" -- "$cur")) ;;
    test) COMPREPLY=($(compgen -W "--tamsel --xovis --brickstream --dhcp --static -l --logs -h --help" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "discover test" -- "$cur")) ;;
  esac
}
complete -F _sitekit sitekit
