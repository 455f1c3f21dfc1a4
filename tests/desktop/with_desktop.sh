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

# A display number of its own, drawn from a wide range: the lowest free one
# (Xvfb -displayfd) is often one another session's server has just left,
# whose socket may still be listening, so that a client reaches no server.
# The program starts only once this server answers a client; -noreset keeps
# it from resetting when its last client leaves, which refuses a client that
# comes meanwhile.
display=
for _ in $(seq 20); do
  number=$((1000 + RANDOM % 30000))
  Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -noreset 2>"$scratch/xvfb.log" &
  server=$!
  for _ in $(seq 200); do
    kill -0 "$server" 2>/dev/null || break
    if xdpyinfo -display ":$number" >/dev/null 2>&1 && kill -0 "$server" 2>/dev/null; then
      display=":$number"
      break
    fi
    sleep 0.05
  done
  [[ -n $display ]] && break
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
done
[[ -n $display ]] || { echo "with_desktop: no X server could be started" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }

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
