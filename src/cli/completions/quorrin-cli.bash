# bash completion for quorrin-cli

# COMPREPLY: the names that start with $cur (with "images", only folders and
# *.bmp, *.rle, *.jpg, *.jpeg, *.tif, *.tiff and *.png in any letter case). Read from a glob with a zero byte after
# each name, not from compgen's lines, so that a name holding a newline stays
# one name; a leading ~/ stays as typed.
_quorrin_cli_names() {
  local prefix=$cur name path
  [[ $cur == '~/'* ]] && prefix=$HOME/${cur:2}
  COMPREPLY=()
  while IFS= read -r -d '' path; do
    if [[ $1 == images ]]; then
      [[ -d $path || ${path,,} == *.@(bmp|rle|jpg|jpeg|tif|tiff|png) ]] || continue
    fi
    name=$path
    [[ $prefix != "$cur" ]] && name="~/${path:${#HOME}+1}"
    COMPREPLY+=("$name")
  done < <(shopt -s nullglob dotglob
           paths=("$prefix"*)
           ((${#paths[@]} == 0)) || printf '%s\0' "${paths[@]}")
  compopt -o filenames 2>/dev/null
}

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
    --files-from | --log) _quorrin_cli_names; return ;;
    -j | --jobs | --ppi | --ppcm | --ppm | --x-ppi | --x-ppcm | --x-ppm | --y-ppi | --y-ppcm | \
      --y-ppm | --width | --height | --below | --include | --exclude)
      return ;;
  esac

  if [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "show set undo --help --version" -- "$cur"))
    return
  fi
  if [[ $command == undo ]]; then
    # Its options, or the journal: any file.
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--dry-run --keep-time --jobs --json --quiet --verbose --log
        --help" -- "$cur"))
    else
      _quorrin_cli_names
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
  _quorrin_cli_names images
}
complete -F _quorrin_cli quorrin-cli
