#!/usr/bin/env bash
# The shell completions of quorrin-cli: bash and fish asked what they offer
# for a few command lines, zsh read for its syntax, and every long option and
# unit of --help found in each of them.
#   completions_test.sh QUORRIN_CLI COMPLETIONS_FOLDER
set -uo pipefail
cli=$1
folder=$2
failures=0
# fish makes its configuration and data folders at start-up, --no-config or
# not: each shell runs in a scratch home.
home=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-completions.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state
fail() { echo "completions: $*" >&2; failures=$((failures + 1)); }

for shell in zsh fish; do
  command -v $shell >/dev/null || { echo "completions: $shell is not installed (scripts/setup test)"; exit 77; }
done

# Every long option the program documents, in every completion.
options=$("$cli" --help | grep -o -- '--[a-z][a-z-]*[a-z]' | sort -u)
for file in quorrin-cli.bash _quorrin-cli quorrin-cli.fish; do
  for option in $options; do
    name=${option#--}
    grep -qE -- "(^|[^a-z-])(--)?$name([^a-z-]|\$)" "$folder/$file" || fail "$file does not offer $option"
  done
done

# The units quorrin-cli takes, as its help lists them: "in (default), cm, ... or m".
units=$("$cli" --help | sed -n 's/^ *--unit UNIT *\(.*\), for what is shown$/\1/p' |
  sed 's/ (default)//; s/,//g; s/ or / /')
[[ -n $units ]] || fail "no units in --help"

# bash: what the function puts in COMPREPLY for the words so far, one offer a
# line (a newline inside an offer shown as \n).
bash_offers() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorrin_cli
           printf -v nl "\n"
           for offer in "${COMPREPLY[@]}"; do printf "%s\n" "${offer//$nl/\\n}"; done |
           sort' _ "$folder/quorrin-cli.bash" "$@"
}
# fish: what `complete -C` offers for the line, names only.
fish_offers() {
  fish --no-config -c "source $folder/quorrin-cli.fish; complete -C '$1'" | cut -f1 | sort
}
expect() {  # expect WHAT GOT WANTED...
  local what=$1 got=$2
  shift 2
  local wanted
  for wanted in "$@"; do
    grep -qxF -- "$wanted" <<<"$got" || fail "$what: no '$wanted' in: $(echo $got)"
  done
}
refuse() {  # refuse WHAT GOT UNWANTED...
  local what=$1 got=$2
  shift 2
  local unwanted
  for unwanted in "$@"; do
    grep -qxF -- "$unwanted" <<<"$got" && fail "$what: '$unwanted' offered: $(echo $got)"
  done
}

same() {  # same WHAT GOT WANTED...: exactly these offers
  local what=$1 got=$2
  shift 2
  [[ $(sort <<<"$got") == "$(printf '%s\n' "$@" | sort)" ]] || fail "$what: $(echo $got), not $*"
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scans" "$scratch/odd"
touch "$scratch/a.bmp" "$scratch/B.RLE" "$scratch/c.JPG" "$scratch/d.tiff" "$scratch/e.png" \
  "$scratch/notes.txt" "$scratch/my list.txt"
touch "$scratch/odd/two"$'\n'"lines.bmp" "$scratch/odd/two"$'\n'"lines.txt"
cd "$scratch" || exit 1

expect "bash, command" "$(bash_offers quorrin-cli '')" show set
expect "bash, set options" "$(bash_offers quorrin-cli set --p)" --ppi --ppcm --ppm
refuse "bash, show options" "$(bash_offers quorrin-cli show --p)" --ppi
expect "bash, show options" "$(bash_offers quorrin-cli show --b)" --below
# shellcheck disable=SC2086
same "bash, units" "$(bash_offers quorrin-cli show --unit '')" $units
expect "bash, files" "$(bash_offers quorrin-cli set --ppi 300 '')" a.bmp B.RLE c.JPG d.tiff e.png \
  scans
refuse "bash, files" "$(bash_offers quorrin-cli set --ppi 300 '')" notes.txt
expect "bash, list" "$(bash_offers quorrin-cli show --files-from my)" "my list.txt"
# A name holding a newline is one offer, not a line each.
same "bash, newline" "$(bash_offers quorrin-cli set --ppi 300 odd/t)" 'odd/two\nlines.bmp'
same "bash, newline in a list" "$(bash_offers quorrin-cli show --files-from odd/)" \
  'odd/two\nlines.bmp' 'odd/two\nlines.txt'
expect "bash, home" "$(HOME=$scratch bash_offers quorrin-cli show '~/')" '~/a.bmp' '~/scans'
refuse "bash, home" "$(HOME=$scratch bash_offers quorrin-cli show '~/')" '~/notes.txt'


expect "fish, command" "$(fish_offers 'quorrin-cli ')" show set
expect "fish, set options" "$(fish_offers 'quorrin-cli set --pp')" --ppi --ppcm --ppm
refuse "fish, show options" "$(fish_offers 'quorrin-cli show --pp')" --ppi
expect "fish, show options" "$(fish_offers 'quorrin-cli show --be')" --below
# shellcheck disable=SC2086
same "fish, units" "$(fish_offers 'quorrin-cli show --unit ')" $units
expect "fish, files" "$(fish_offers 'quorrin-cli set --ppi 300 ')" a.bmp B.RLE c.JPG d.tiff \
  e.png scans/
refuse "fish, files" "$(fish_offers 'quorrin-cli set --ppi 300 ')" notes.txt

# After an option that takes a number, a size or a pattern (every resolution
# option among them), neither offers files: what follows is no name.
for command in show set; do
  valued=$("$cli" --help | sed -n "/quorrin-cli $command/,/FILE|FOLDER/p" |
    grep -oE -- '--[a-z][a-z-]*[a-z] (N|SIZE|GLOB)' | cut -d' ' -f1 | sort -u)
  [[ -n $valued ]] || fail "no options with values for $command in --help"
  for option in $valued; do
    same "bash, after $command $option" "$(bash_offers quorrin-cli $command "$option" '')"
    same "fish, after $command $option" "$(fish_offers "quorrin-cli $command $option ")"
  done
done

zsh -n "$folder/_quorrin-cli" || fail "_quorrin-cli is not valid zsh"
grep -qF ":unit:($units)" "$folder/_quorrin-cli" || fail "_quorrin-cli does not offer the units $units"

((failures == 0)) || exit 1
echo "completions: bash, zsh and fish offer what quorrin-cli takes"
