#!/usr/bin/env bash
# Configures and builds into DIR (default build/). Extra arguments go to CMake.
#   [TAVENLY_BUILD_TARGETS="a b"] scripts/build.sh [DIR] [-DOPTION=VALUE ...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Relative paths in the cache let clones and work trees in other folders share compiled objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$here")}
  # Debug information names the folder it was compiled in; a hit from another clone keeps that
  # name, which only a debugger reads, and spares a rebuild of everything per clone.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
# TAVENLY_BUILD_TARGETS (space-separated) builds only those targets, for builds that run a subset of the tests.
targets=()
for t in ${TAVENLY_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$here/$dir" -j "$(nproc)" "${targets[@]}"
