# bash completion for sitekit
_sitekit() {
  local cur prev cmd w
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  cmd=""
  for w in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $w in discover|test|help) cmd=$w; break ;; esac
  done
  case $prev in
    --expect) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --interface)
      COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null || ifconfig -l 2>/dev/null)" -- "$cur"))
      return ;;
    --dns-server|--ntp-server|--remote-mgr) return ;;
  esac
  if [ "$prev" = --format ]; then
    case $cmd in
      discover) COMPREPLY=($(compgen -W "table json csv" -- "$cur")) ;;
      test) COMPREPLY=($(compgen -W "text json" -- "$cur")) ;;
    esac
    return
  fi
  case $cmd in
    "") COMPREPLY=($(compgen -W "discover test help -l --logs -h --help --version" -- "$cur")) ;;
    discover) COMPREPLY=($(compgen -W "--all --format --expect --interface --onvif --cameras --watch -l --logs -h --help" -- "$cur")) ;;
    test) COMPREPLY=($(compgen -W "--tamsel --xovis --brickstream --dhcp --static --dns-server --ntp-server --remote-mgr --yes --deep --format -l --logs -h --help" -- "$cur")) ;;
    help) COMPREPLY=($(compgen -W "discover test" -- "$cur")) ;;
  esac
}
complete -F _sitekit sitekit
