#!/usr/bin/env bash
# The program's X11 window carries the class the launcher names in
# StartupWMClass, so an X11 or XWayland shell matches the two. Starts the real
# program on a real X server (Xvfb) and reads WM_CLASS with xprop.
#   wm_class_test.sh PROGRAM DESKTOP_FILE
set -euo pipefail
program=$1
desktop=$2

wanted=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ -n $wanted ]] || { echo "no StartupWMClass in $desktop" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-wmclass.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_CACHE_HOME=$scratch/.cache
export XDG_DATA_HOME=$scratch/.local/share

# Other programs on the machine may start X servers too: a display number
# taken between xvfb-run's choice and the server's start is tried again.
read_class() {
  xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" bash -c '
    QT_QPA_PLATFORM=xcb "$1" &
    pid=$!
    for _ in $(seq 100); do
      class=$(xprop -name Quorrin WM_CLASS 2>/dev/null) && break
      sleep 0.1
    done
    kill $pid
    echo "${class:-none}"
  ' _ "$program"
}
got=none
for _ in 1 2 3; do
  got=$(read_class) && [[ $got != none ]] && break
  sleep 1
done
echo "WM_CLASS of the window: $got; the launcher's StartupWMClass: $wanted"
# WM_CLASS(STRING) = "instance", "class"
class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$got")
[[ $class == "$wanted" ]]
