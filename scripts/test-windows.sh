#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh) and tests it under Wine: the unit and
# integration tests cross-built for Windows, then the real brenn-tavenly.exe end to end from
# the Linux side (e2e_windows of the Linux build in build/, built here when missing).
#   scripts/test-windows.sh [DIR]        (DIR defaults to build-windows)
# The Wine prefix is private to the build (DIR/wineprefix), made once with wineboot. Prints the
# time of each step; exits non-zero when anything fails.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=${1:-build-windows}
jobs=${TAVENLY_TEST_JOBS:-2}
started=$SECONDS
lap() { printf '   (%ds) %s\n' $((SECONDS - started)) "$*"; }
failures=()

scripts/build-windows.sh "$dir" -DTAVENLY_WERROR=ON || exit 1
lap "built $dir/brenn-tavenly.exe and its tests"

export WINEPREFIX=$here/$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine must not take the test runner's Linux folders for Windows ones.
unset ProgramData
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -f "$WINEPREFIX/.tavenly-ready" ]; then
  rm -rf "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1 || { echo "test-windows: wineboot failed" >&2; exit 1; }
  wineserver -w
  # As on current Windows 11, where WMIC is gone: the program must find its way without it,
  # and the stand-in the tests put on the PATH is the only wmic there is.
  find "$WINEPREFIX/drive_c/windows" -iname 'wmic.exe' -delete
  touch "$WINEPREFIX/.tavenly-ready"
  lap "made the Wine prefix"
fi

# Wine's desktop process keeps the display it was started with: every step that makes windows
# starts from a stopped prefix, inside its own virtual display.
stop_wine() { wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; }

# The Windows units' tests expect a Western European ANSI code page (1252), which Wine takes from
# the locale's name. The desktop's tests (tray, app windows) need a display.
stop_wine
LC_ALL=en_US.UTF-8 xvfb-run -a ctest --test-dir "$dir" -j "$jobs" --output-on-failure -L 'unit|integration' ||
  failures+=("unit and integration tests under Wine")
stop_wine
lap "unit and integration tests under Wine"

# The end-to-end driver is a Linux program: it starts the .exe under Wine and is its client. A
# virtual display lets Wine make the program's hidden window, which hears of the session's end.
if [ -f build/build.ninja ]; then
  cmake --build build -j 2 --target e2e_windows || exit 1
else
  TAVENLY_BUILD_TARGETS=e2e_windows scripts/build.sh build -DTAVENLY_WERROR=ON || exit 1
fi
TAVENLY_WINDOWS_PROGRAM=$here/$dir/brenn-tavenly.exe TAVENLY_STANDINS=$here/$dir/standins \
  TAVENLY_WINE=$(command -v wine) xvfb-run -a ctest --test-dir build -j "$jobs" --output-on-failure -L windows ||
  failures+=("the Windows program end to end under Wine")
stop_wine
lap "the Windows program end to end"

scripts/test-msi.sh "$dir" || failures+=("the MSI installer under Wine")
lap "the MSI installer"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'test-windows: FAILED: %s\n' "${failures[@]}"
  exit 1
fi
