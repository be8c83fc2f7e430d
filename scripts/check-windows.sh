#!/usr/bin/env bash
# Compiles every *_windows.cpp unit with MinGW-w64 (syntax only), so Windows code cannot rot
# while it is not built in full. Boost and fmt are header-only here; a folder of links to just
# those headers keeps glibc's headers out of the Windows compile.
set -euo pipefail
cd "$(dirname "$0")/.."
shim=$(mktemp -d)
trap 'rm -rf "$shim"' EXIT
ln -s /usr/include/boost "$shim/boost"
ln -s /usr/include/fmt "$shim/fmt"
mkdir -p "$shim/generated"
sed 's/@PROJECT_VERSION@/0.0.0/' src/common/version.h.in >"$shim/generated/version.h"
cxx=x86_64-w64-mingw32-g++-posix
mapfile -t units < <(git ls-files -- 'src/*_windows.cpp' 'tests/*_windows.cpp')
failed=0
for unit in "${units[@]}"; do
  if ! $cxx -std=c++20 -fsyntax-only -Wall -Wextra -Werror -Isrc -Itests -isystem "$shim" -I"$shim/generated" \
    -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE -DFMT_HEADER_ONLY "$unit"; then
    echo "check-windows: $unit does not compile" >&2
    failed=1
  fi
done
echo "check-windows: ${#units[@]} units checked"
exit $failed
