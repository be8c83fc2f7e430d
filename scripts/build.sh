#!/usr/bin/env bash
# Configures and builds into DIR (default build/). Extra arguments go to CMake.
#   scripts/build.sh [DIR] [-DOPTION=VALUE ...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Relative paths in the cache let clones and work trees in other folders share compiled objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$here")}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$here/$dir" -j "$(nproc)"
