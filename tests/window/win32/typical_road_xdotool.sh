#!/usr/bin/env bash
# The typical road as a person takes it, from outside the program: the real
# quorrin.exe under Wine on an X display, the real open dialog, real mouse
# clicks and key presses through the X server (xdotool).
#   typical_road_xdotool.sh QUORRIN_EXE
# Needs DISPLAY (the X server) and WINEPREFIX (a prefix made already).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/x-window"
exe=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-road.XXXXXX")
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "typical road: $*" >&2; exit 1; }

# An 800 x 600, 24-bit bitmap at 2835 pixels per metre, bottom row first.
le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
bitmap=$work/road.bmp
pixels=$((800 * 3 * 600))
{
  printf "BM$(le32 $((54 + pixels)))$(le32 0)$(le32 54)"
  printf "$(le32 40)$(le32 800)$(le32 600)$(le16 1)$(le16 24)$(le32 0)$(le32 $pixels)"
  printf "$(le32 2835)$(le32 2835)$(le32 0)$(le32 0)"
  head -c "$pixels" /dev/zero | tr '\0' '\200'
} >"$bitmap"
cp "$bitmap" "$work/original.bmp"

wine "$exe" >/dev/null 2>&1 &
pid=$!
window=$(x_wait_viewable '^Quorrin$' 60) || fail "no window mapped"

# Where the client area (9615 x 4215 twips, 15 a pixel at 96 dpi) lies in the
# X window: all of it under a window manager, inside Wine's own frame without.
read -r width height < <(xdotool getwindowgeometry "$window" |
  sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
border=$(((width - 9615 / 15) / 2))
caption=$((height - 4215 / 15 - 2 * border))
# Window pixels of a control's centre.
centre() {  # left top width height, in twips, relative to the client area
  echo $((border + ($1 + $3 / 2) / 15)) $((border + caption + ($2 + $4 / 2) / 15))
}
click() {
  xdotool mousemove --window "$window" $1 $2 click 1
  sleep 0.5
}

# Browse... (inside the frame at 120,120): the system's open dialog. On a
# busy machine the window may be mapped before Wine takes its clicks: a click
# that opened nothing is given again.
dialog=
for _ in 1 2 3; do
  click $(centre $((120 + 3960)) $((120 + 240)) 1215 495)
  dialog=$(x_wait_viewable '^Select a Bitmap File$' 10 2>/dev/null) && break
done
[[ -n $dialog ]] || fail "the open dialog did not appear"
sleep 1
xdotool type --delay 30 "Z:${bitmap//\//\\}"
xdotool key Return
x_wait_gone '^Select a Bitmap File$' 10 || fail "the dialog stayed open"
sleep 1

# "Physical Width" (inside the frame at 120,1080): replace its text with 4, Tab.
click $(centre $((120 + 120)) $((1080 + 1050)) 1815 285)
xdotool key End shift+Home
xdotool type 4
xdotool key Tab
sleep 0.5
# Apply.
click $(centre $((120 + 3960)) $((1080 + 2400)) 1215 495)
sleep 1

read -r x y < <(od -An -tu4 -j38 -N8 "$bitmap")
[[ "$x $y" == "7874 7874" ]] || fail "the file holds $x/$y, not 7874/7874"
# cmp counts from 1: bytes 38 to 45 are 39 to 46.
while read -r offset _ _; do
  ((offset >= 39 && offset <= 46)) || fail "byte $((offset - 1)) changed"
done < <(cmp -l "$work/original.bmp" "$bitmap" || true)
echo "typical road: the file holds 7874/7874, only bytes 38 to 45 changed"
