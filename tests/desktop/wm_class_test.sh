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

here=$(dirname "$(realpath "$0")")

# The program on its own X server and session bus, in a scratch home
# (with_desktop.sh). Until Qt has set the class, xprop answers
# "WM_CLASS:  not found." for the window: only a class is an answer.
read_class() {
  "$here/with_desktop.sh" default bash -c '
    "$1" &
    pid=$!
    class=
    for _ in $(seq 100); do
      class=$(xprop -name Quorrin WM_CLASS 2>/dev/null) || class=
      [[ $class == "WM_CLASS(STRING) = "* ]] && break
      class=
      sleep 0.1
    done
    kill $pid
    echo "${class:-none}"
  ' _ "$program"
}
got=$(read_class)
echo "WM_CLASS of the window: $got; the launcher's StartupWMClass: $wanted"
# WM_CLASS(STRING) = "instance", "class"
class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$got")
[[ $class == "$wanted" ]]
