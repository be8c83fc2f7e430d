#!/usr/bin/env bash
# Resident memory of the main window, idle: the program and the WebKit processes it started.
#   xvfb-run -a -s "-screen 0 1280x1024x24" bench/desktop_memory.sh build/brenn-tavenly [SETTLE_SECONDS]
# Runs the program with a data directory of its own (ProgramData in a temporary folder), waits for
# the page to settle, then prints the RSS and PSS of each process and the totals. PSS shares each
# library page among the processes that map it, so its total is what the window really costs.
set -euo pipefail
program=$(realpath "$1")
settle=${2:-20}
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
mkdir -p "$home/Tavenly"
ProgramData=$home XDG_RUNTIME_DIR=$home "$program" >"$home/out.log" 2>&1 &
pid=$!
sleep "$settle"

descendants() {
  local p=$1
  echo "$p"
  for child in $(cat /proc/"$p"/task/*/children 2>/dev/null); do descendants "$child"; done
}

kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/$3"; }

total_rss=0
total_pss=0
printf '%-8s %-28s %10s %10s %10s\n' PID PROCESS RSS_MB PSS_MB ANON_MB
for p in $(descendants "$pid"); do
  [ -r "/proc/$p/smaps_rollup" ] || continue
  name=$(tr '\0' '\n' <"/proc/$p/cmdline" | head -n1)
  rss=$(kb "$p" Rss smaps_rollup)
  pss=$(kb "$p" Pss smaps_rollup)
  anon=$(kb "$p" Anonymous smaps_rollup)
  total_rss=$((total_rss + rss))
  total_pss=$((total_pss + pss))
  printf '%-8s %-28s %10.1f %10.1f %10.1f\n' "$p" "$(basename "$name" | cut -c1-28)" "$(echo "$rss/1024" | bc -l)" \
    "$(echo "$pss/1024" | bc -l)" "$(echo "$anon/1024" | bc -l)"
done
printf '%-37s %10.1f %10.1f\n' TOTAL "$(echo "$total_rss/1024" | bc -l)" "$(echo "$total_pss/1024" | bc -l)"
