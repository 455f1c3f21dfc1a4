#!/usr/bin/env bash
# Runs a Windows program under Wine in another user locale:
#   in_locale.sh LOCALE PROGRAM [ARGUMENTS...]
# Wine takes the user locale from the environment when its server starts, so
# the program gets a scratch prefix (and server) of its own, removed afterwards.
set -euo pipefail
locale=$1
shift
export LC_ALL=$locale LANG=$locale
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorrin-wine-locale.XXXXXX")
export WINEPREFIX
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init 2>/dev/null
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wine "$@"
