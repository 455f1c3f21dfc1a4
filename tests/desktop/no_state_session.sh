#!/usr/bin/env bash
# The real program keeps nothing between runs. Two sessions of the installed
# binary on a real X server (Xvfb), driven from outside with xdotool as a
# person would, in a scratch HOME with its own XDG folders: Browse, cancel,
# Browse again, pick a bitmap, type a new resolution, Enter to apply, quit through
# the error prompt's Yes (a file that is no picture). After each session
# nothing below the scratch home may be new or changed except the caches
# that fontconfig and Mesa keep for themselves.
# Each session runs as DESKTOP would start it (tests/desktop/with_desktop.sh:
# its own X server and session bus, the desktop's platform theme), so the
# chooser is whichever that theme leads the program to show.
#   no_state_session.sh PROGRAM [DESKTOP]
set -euo pipefail
program=$(realpath "$1")
desktop=${2:-default}
here=$(dirname "$(realpath "$0")")
xwindow=$(realpath "$here/../../scripts/x-window")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-nostate.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
home=$scratch/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$scratch/runtime" \
  "$scratch/work" "$scratch/pictures"
chmod 700 "$scratch/runtime"

# A 2 x 2 24-bit bitmap at 2835 pixels per metre (72 per inch), and a file
# that only looks like one.
bitmap=$scratch/pictures/photo.bmp
printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x02\0\0\0\x02\0\0\0\x01\0\x18\0\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0' >"$bitmap"
printf '\xff\0\0\0\xff\0\0\0\0\0\xff\xff\xff\xff\0\0' >>"$bitmap"
notapicture=$scratch/pictures/notes.bmp
# In a sanitizer build, D-Bus's own allocations (the X11 platform talks to the
# session bus) are left out of the leak report; the program's are not.
printf 'leak:libdbus-1.so\n' >"$scratch/leaks.supp"
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$scratch/leaks.supp
printf 'not a picture\n' >"$notapicture"

# Every file and folder below the home with its contents' hash, the
# libraries' caches left out.
snapshot() {
  (cd "$home" && find . -mindepth 1 \( -path ./.cache/fontconfig -o -path ./.cache/mesa_shader_cache \) -prune -o -printf '%y %p\n' | sort
   cd "$home" && find . -type f -not -path './.cache/fontconfig/*' -not -path './.cache/mesa_shader_cache/*' -exec sha256sum {} + | sort)
}

session() {
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
  XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$scratch/runtime QUORRIN_KEEP_HOME=1 \
  "$here/with_desktop.sh" "$desktop" bash -c '
    set -euo pipefail
    program=$1 bitmap=$2 notapicture=$3
    source "$4"
    cd "$(dirname "$bitmap")/../work"
    "$program" &
    pid=$!
    x_wait_viewable "^Quorrin\$" 60 >/dev/null
    browse() {  # browse [PATH]: Alt+B, then the path and Enter, or Escape
      x_focused "^Quorrin\$" key alt+b
      x_wait_viewable "^Select a Bitmap File\$" 30 >/dev/null
      sleep 0.5
      if [[ -n ${1:-} ]]; then
        x_focused "^Select a Bitmap File\$" type --delay 5 "$1"
        # A chooser may complete the typed path as it goes; Return counts
        # only once it has caught up.
        sleep 0.5
        xdotool key Return
      else
        x_focused "^Select a Bitmap File\$" key Escape
      fi
      x_wait_gone "^Select a Bitmap File\$"
    }
    browse
    browse "$bitmap"
    sleep 0.5
    # Alt+Z: the Horizontal Resolution box; Maintain Square Pixels does the
    # other. Enter in the box commits the number and applies it.
    x_focused "^Quorrin\$" key alt+z key ctrl+a type "150"
    xdotool key Return
    sleep 0.5
    browse "$notapicture"
    # The load of a file that is no picture asks "Quit?"; Yes (Enter) ends the program.
    x_wait_viewable "^Error\$" 30 >/dev/null
    sleep 0.3
    xdotool key Return
    for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
    if kill -0 $pid 2>/dev/null; then echo "the program did not quit" >&2; kill $pid; exit 1; fi
    wait $pid
  ' _ "$program" "$bitmap" "$notapicture" "$xwindow"
}

fail() { echo "no_state_session: $*" >&2; exit 1; }
before=$(snapshot)
original=$(sha256sum <"$bitmap")
session || fail "the first session did not run to its end"
[[ $(sha256sum <"$bitmap") != "$original" ]] || fail "Apply did not write the bitmap"
# 150 pixels per inch is 5906 pixels per metre, in both fields.
[[ $(od -An -tu4 -j38 -N8 "$bitmap" | xargs) == "5906 5906" ]] ||
  fail "the bitmap holds $(od -An -tu4 -j38 -N8 "$bitmap" | xargs) pixels per metre"
after=$(snapshot)
diff <(echo "$before") <(echo "$after") || fail "the first session left the above below HOME"
session || fail "the second session did not run to its end"
diff <(echo "$after") <(snapshot) || fail "the second session left the above below HOME"
echo "no_state_session: two sessions, nothing kept below HOME (caches of fontconfig and Mesa aside)"
