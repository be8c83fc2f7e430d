#!/usr/bin/env bash
# Installs, builds and runs the print bridge in the foreground (Ctrl+C stops it). When no CUPS
# scheduler answers on this machine, a private one with a virtual PDF printer is started for
# the session and the program is pointed at it; printed documents stay in
# ~/.local/share/Tavenly-cups/pdf-out, readable by you only. One run per user at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

state=${XDG_DATA_HOME:-$HOME/.local/share}/Tavenly-cups
mkdir -p "$state"
chmod 0700 "$state"
# The lock lives as long as this script; children get no copy of it (9>&- below), so a
# scheduler left behind by a killed run cannot keep it.
exec 9>"$state/run.lock"
if ! flock -n 9; then
  echo "run: the print bridge is already running for this user (started by another scripts/run.sh);" \
    "stop that one first (Ctrl+C in its terminal)" >&2
  exit 1
fi

# Only what the program needs; the tests' tools come with scripts/test.sh.
scripts/install-deps.sh --run 9>&-
TAVENLY_BUILD_TARGETS=program scripts/build.sh build 9>&-

rig=""
pid=""
stopped=""
# Removes what this run started. It runs with errexit off and stop signals ignored: a failing
# step (a program that ended by a signal, a scheduler already gone) or a second Ctrl+C must not
# cut it short and leave the scheduler or its folder behind.
cleanup() {
  set +e
  trap '' INT TERM
  [ -n "$stopped" ] && return 0
  stopped=1
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  if [ -n "$rig" ]; then
    scripts/cups-rig.sh stop "$rig" >/dev/null 2>&1
    rm -rf "$rig"
    rm -f "$state/rig"
  fi
  return 0
}
trap 'status=$?; cleanup; exit $status' EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# A run that was killed outright left its scheduler behind; the lock says it is no longer used.
if [ -f "$state/rig" ]; then
  old=$(cat "$state/rig")
  case "$old" in
    /tmp/tavenly-run.*)
      scripts/cups-rig.sh stop "$old" >/dev/null 2>&1 || true
      rm -rf "$old"
      ;;
  esac
  rm -f "$state/rig"
fi

if lpstat -o >/dev/null 2>&1; then
  echo "run: printing through this machine's CUPS scheduler"
else
  # Outside the home folder: the print filters run as the lp user, which cannot enter a 0700 home.
  rig=$(mktemp -d /tmp/tavenly-run.XXXXXX)
  echo "$rig" >"$state/rig"
  rig_env=$(TAVENLY_RIG_ONLY_PDF=1 scripts/cups-rig.sh start "$rig" "$state/pdf-out" 9>&-)
  while IFS= read -r line; do export "${line?}"; done <<<"$rig_env"
  echo "run: no CUPS scheduler answered; started a private one with the virtual printer PDF"
  echo "run: printed documents are written to $TAVENLY_RIG_PDF_OUT (readable by you only)"
fi

# Headless unless told otherwise: on a desktop the program would otherwise open its window.
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--headless)
build/brenn-tavenly "${args[@]}" 9>&- &
pid=$!
status=0
wait "$pid" || status=$?
exit "$status"
