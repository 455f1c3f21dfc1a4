#!/usr/bin/env bash
# Files dropped on the real program through the X server (XDND) by another
# program, as a file manager drops them (quorrin_xdnd_source): two files at
# once are refused with a warning and load nothing; one bitmap is loaded, and
# Enter typed into its resolution box applies to it.
#   drop_session.sh PROGRAM XDND_SOURCE
set -euo pipefail
program=$(realpath "$1")
source=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-drop.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Two 2 x 2 24-bit bitmaps at 2835 pixels per metre (72 per inch).
for name in photo other; do
  printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0' >"$scratch/$name.bmp"
  printf '\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >>"$scratch/$name.bmp"
done
cp "$scratch/photo.bmp" "$scratch/original.bmp"

"$here/with_desktop.sh" default bash -c '
  set -euo pipefail
  program=$1 source=$2 scratch=$3
  source "$4"
  "$program" &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  window=$(x_wait_viewable "^Quorrin\$" 60)
  # Over the dimension boxes, which take no drop themselves.
  read -r x y < <(xdotool getwindowgeometry "$window" |
    sed -n "s/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p")
  at=($((x + 100)) $((y + 170)))

  "$source" "$window" "${at[@]}" "$scratch/photo.bmp" "$scratch/other.bmp"
  x_focused "^Select a Bitmap File\$" key Return ||
    { echo "drop_session: no warning for two files" >&2; exit 1; }
  x_wait_gone "^Select a Bitmap File\$"

  "$source" "$window" "${at[@]}" "$scratch/photo.bmp"
  sleep 0.5
  x_focused "^Quorrin\$" key alt+z key ctrl+a type "150"
  xdotool key Return
  sleep 0.5
' _ "$program" "$source" "$scratch" "$(realpath "$here/../../scripts/x-window")"

# 150 pixels per inch is 5906 pixels per metre, in both fields.
got=$(od -An -tu4 -j38 -N8 "$scratch/photo.bmp" | xargs)
[[ $got == "5906 5906" ]] || { echo "drop_session: the dropped file holds $got pixels per metre" >&2; exit 1; }
cmp -s "$scratch/other.bmp" "$scratch/original.bmp" ||
  { echo "drop_session: a file of the refused drop changed" >&2; exit 1; }
echo "drop_session: two files refused, one loaded and applied to"
