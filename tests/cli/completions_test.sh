#!/usr/bin/env bash
# The shell completions of quorrin-cli: bash and fish asked what they offer
# for a few command lines, zsh read for its syntax, and every long option of
# --help found in each of them.
#   completions_test.sh QUORRIN_CLI COMPLETIONS_FOLDER
set -uo pipefail
cli=$1
folder=$2
failures=0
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

# bash: what the function puts in COMPREPLY for the words so far.
bash_offers() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorrin_cli
           printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$folder/quorrin-cli.bash" "$@"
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
    grep -qx -- "$wanted" <<<"$got" || fail "$what: no '$wanted' in: $(echo $got)"
  done
}
refuse() {  # refuse WHAT GOT UNWANTED...
  local what=$1 got=$2
  shift 2
  local unwanted
  for unwanted in "$@"; do
    grep -qx -- "$unwanted" <<<"$got" && fail "$what: '$unwanted' offered: $(echo $got)"
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/scans"
touch "$scratch/a.bmp" "$scratch/B.RLE" "$scratch/c.JPG" "$scratch/d.tiff" "$scratch/e.png" \
  "$scratch/notes.txt" "$scratch/my list.txt"
cd "$scratch" || exit 1

expect "bash, command" "$(bash_offers quorrin-cli '')" show set
expect "bash, set options" "$(bash_offers quorrin-cli set --p)" --ppi --ppcm --ppm
refuse "bash, show options" "$(bash_offers quorrin-cli show --p)" --ppi
expect "bash, show options" "$(bash_offers quorrin-cli show --b)" --below
expect "bash, units" "$(bash_offers quorrin-cli show --unit '')" in cm mm ft m
expect "bash, files" "$(bash_offers quorrin-cli set --ppi 300 '')" a.bmp B.RLE c.JPG d.tiff e.png \
  scans
refuse "bash, files" "$(bash_offers quorrin-cli set --ppi 300 '')" notes.txt
expect "bash, list" "$(bash_offers quorrin-cli show --files-from my)" "my list.txt"

expect "fish, command" "$(fish_offers 'quorrin-cli ')" show set
expect "fish, set options" "$(fish_offers 'quorrin-cli set --pp')" --ppi --ppcm --ppm
refuse "fish, show options" "$(fish_offers 'quorrin-cli show --pp')" --ppi
expect "fish, show options" "$(fish_offers 'quorrin-cli show --be')" --below
expect "fish, units" "$(fish_offers 'quorrin-cli show --unit ')" in cm mm ft m
expect "fish, files" "$(fish_offers 'quorrin-cli set --ppi 300 ')" a.bmp B.RLE c.JPG d.tiff \
  e.png scans/
refuse "fish, files" "$(fish_offers 'quorrin-cli set --ppi 300 ')" notes.txt

zsh -n "$folder/_quorrin-cli" || fail "_quorrin-cli is not valid zsh"

((failures == 0)) || exit 1
echo "completions: bash, zsh and fish offer what quorrin-cli takes"
