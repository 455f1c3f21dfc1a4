#!/usr/bin/env bash
# Runs a Windows program under Wine with a user locale or a display DPI of its
# own: Wine fixes both when its server starts, so the program gets a scratch
# prefix (and server), removed afterwards.
#   in_own_prefix.sh [--locale LOCALE] [--dpi DPI] PROGRAM [ARGUMENTS...]
set -euo pipefail
dpi=
while [[ $# -gt 0 ]]; do
  case $1 in
    --locale) export LC_ALL=$2 LANG=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    *) break ;;
  esac
done
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-wine-own.XXXXXX")
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init 2>/dev/null
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
if [[ -n $dpi ]]; then
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  # The new DPI counts from the server's next start.
  wineserver -k 2>/dev/null || true
fi
wine "$@"
