#!/usr/bin/env bash
# Runs a command as one desktop would start the program: on an X server of its
# own (Xvfb), under a session bus of its own that ends with it, with the
# platform theme or desktop name that desktop gives Qt, and in a scratch home.
# Whatever bus or theme the calling session has is not used.
#   with_desktop.sh DESKTOP COMMAND [ARG...]
# DESKTOP: default (Qt's own choice, no desktop named), a platform theme
# (theme=gtk3, theme=gnome, theme=xdgdesktopportal) or a desktop name
# (desktop=GNOME, desktop=KDE, desktop=XFCE; Qt picks the theme).
# QUORRIN_KEEP_HOME=1 keeps the caller's HOME and XDG folders (for a command
# that makes scratch homes of its own).
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 DESKTOP COMMAND [ARG...]" >&2; exit 2; }
desktop=$1
shift
for tool in dbus-run-session Xvfb; do
  command -v "$tool" >/dev/null || { echo "with_desktop: $tool is missing (scripts/setup test)" >&2; exit 1; }
done

settings=(-u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID
          -u KDE_FULL_SESSION -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY -u QT_STYLE_OVERRIDE)
case $desktop in
  default) ;;
  theme=*) settings+=("QT_QPA_PLATFORMTHEME=${desktop#theme=}") ;;
  desktop=*) settings+=("XDG_CURRENT_DESKTOP=${desktop#desktop=}") ;;
  *) echo "with_desktop: unknown desktop '$desktop'" >&2; exit 2 ;;
esac

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-desktop.XXXXXX")
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
if [[ ${QUORRIN_KEEP_HOME:-} != 1 ]]; then
  mkdir -p "$scratch/.config" "$scratch/.local/share" "$scratch/.cache" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  settings+=("HOME=$scratch" "XDG_CONFIG_HOME=$scratch/.config" "XDG_DATA_HOME=$scratch/.local/share"
             "XDG_CACHE_HOME=$scratch/.cache" "XDG_RUNTIME_DIR=$scratch/runtime")
fi

# The server takes a free display number itself and names it, so that
# sessions started side by side never race for one.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
for _ in $(seq 200); do
  [[ -s $scratch/display ]] && break
  kill -0 "$server" 2>/dev/null || { cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[[ -s $scratch/display ]] || { echo "with_desktop: Xvfb named no display" >&2; exit 1; }
display=":$(head -1 "$scratch/display")"
# The program starts only once the server answers a client; a server that
# ended in between says why.
for _ in $(seq 200); do
  xdpyinfo -display "$display" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null ||
    { echo "with_desktop: the X server on $display ended" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
  sleep 0.05
done

# dbus-run-session starts the bus first and ends it, and whatever it started,
# when the command returns; the bus address it sets keeps libdbus from
# starting a bus of its own for the X display (dbus-x11's autolaunch).
status=0
env "${settings[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  dbus-run-session -- "$@" || status=$?
if ((status != 0)); then
  echo "with_desktop: the X server's log for $display:" >&2
  cat "$scratch/xvfb.log" >&2
fi
exit $status
