# bash completion for quorrin-cli
_quorrin_cli() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      show | set | undo) command=${words[i]}; break ;;
    esac
  done

  case $prev in
    --unit) COMPREPLY=($(compgen -W "in cm mm ft m" -- "$cur")); return ;;
    --files-from | --log)
      # One name a line, so that a name with spaces stays whole.
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return ;;
    -j | --jobs | --ppi | --ppcm | --ppm | --x-ppi | --x-ppcm | --x-ppm | --y-ppi | --y-ppcm | \
      --y-ppm | --width | --height | --below | --include | --exclude)
      return ;;
  esac

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "show set undo --help --version" -- "$cur"))
    return
  fi
  if [[ $command == undo ]]; then
    # Options, or the journal: any file.
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--dry-run --keep-time --jobs --json --quiet --verbose --log
        --help" -- "$cur"))
    else
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
    fi
    return
  fi

  local common="--recursive --follow-symlinks --include --exclude --files-from --null --jobs
    --unit --json --quiet --help"
  if [[ $cur == -* ]]; then
    if [[ $command == show ]]; then
      COMPREPLY=($(compgen -W "$common --below" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$common --ppi --ppcm --ppm --x-ppi --x-ppcm --x-ppm --y-ppi
        --y-ppcm --y-ppm --width --height --dry-run --keep-time --verbose --log" -- "$cur"))
    fi
    return
  fi
  # Folders, and images by their names in any letter case.
  local IFS=$'\n' name
  COMPREPLY=()
  for name in $(compgen -f -- "$cur"); do
    [[ -d $name || ${name,,} == *.@(bmp|rle|jpg|jpeg|tif|tiff|png) ]] && COMPREPLY+=("$name")
  done
  compopt -o filenames 2>/dev/null
}
complete -F _quorrin_cli quorrin-cli
