#!/usr/bin/env bash
# Installs, builds and runs the print bridge in the foreground (Ctrl+C stops it). When no CUPS
# scheduler answers on this machine, a private one with a virtual PDF printer is started for
# the session and the program is pointed at it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

scripts/install-deps.sh
scripts/build.sh build

if lpstat -o >/dev/null 2>&1; then
  echo "run: printing through this machine's CUPS scheduler"
else
  rig=${TAVENLY_RIG_DIR:-$HOME/.local/share/Tavenly-cups}
  rig_env=$(scripts/cups-rig.sh start "$rig")
  while IFS= read -r line; do export "${line?}"; done <<<"$rig_env"
  echo "run: no CUPS scheduler answered; started a private one with the virtual printer PDF"
  echo "run: printed documents are written to $TAVENLY_RIG_PDF_OUT"
fi

cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "${rig:-}" ] && scripts/cups-rig.sh stop "$rig" >/dev/null 2>&1
  return 0
}
trap cleanup EXIT INT TERM
build/brenn-tavenly "$@" &
pid=$!
wait "$pid"
