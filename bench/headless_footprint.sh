#!/usr/bin/env bash
# Starts the program headless with an empty data folder, then prints the time to its "Ready:"
# line, its resident size and the shared objects it maps (a print station's daemon should stay
# under 20 MB and map no GUI library).
#   bench/headless_footprint.sh [PROGRAM=build/brenn-tavenly] [RUNS=3]
set -euo pipefail
program=${1:-build/brenn-tavenly}
runs=${2:-3}
for ((i = 1; i <= runs; i++)); do
  data=$(mktemp -d)
  out="$data/out.txt"
  start=$(date +%s.%N)
  ProgramData="$data" "$program" --headless >"$out" 2>&1 &
  pid=$!
  until grep -q '^Ready: ' "$out"; do
    kill -0 "$pid" 2>/dev/null || { cat "$out"; exit 1; }
    sleep 0.01
  done
  ready=$(date +%s.%N)
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  objects=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
  gui=$(awk '$6 ~ /libgtk|libwebkit|appindicator/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
  kill "$pid"
  wait "$pid" || true
  rm -rf "$data"
  printf 'run %d: ready after %.2f s, resident %.1f MiB, %d shared objects (%d GUI)\n' "$i" \
    "$(echo "$ready - $start" | bc)" "$(echo "$rss / 1024" | bc -l)" "$objects" "$gui"
done
