#!/usr/bin/env bash
# Configures and builds into DIR (default build/). Extra arguments go to CMake.
#   scripts/build.sh [DIR] [-DOPTION=VALUE ...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$here" -B "$here/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$here/$dir" -j "$(nproc)"
