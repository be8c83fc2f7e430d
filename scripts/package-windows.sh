#!/usr/bin/env bash
# Builds the Windows installer brenn-tavenly-<version>-x64.msi from BUILD_DIR/brenn-tavenly.exe
# (scripts/build-windows.sh makes it) with wixl, writes it into OUT_DIR and prints its path as
# the last line.
#   scripts/package-windows.sh [BUILD_DIR] [OUT_DIR]      (both default to build-windows)
# A per-user package (no administrator): %LOCALAPPDATA%\Programs\Brenn-Tavenly, a Start-menu
# shortcut, an entry in the installed programs, the licence texts beside the program. Needs
# wixl and msibuild (Debian msitools) and, for the licences of the embedded front end, its npm
# packages, which the build installs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build-windows}
out=${2:-$build}
case $build in /*) ;; *) build=$here/$build ;; esac
case $out in /*) ;; *) out=$here/$out ;; esac

for tool in wixl msibuild node; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "package-windows: $tool is missing (scripts/install-deps.sh --all installs it)" >&2
    exit 1
  }
done
program=$build/brenn-tavenly.exe
if [ ! -f "$program" ]; then
  echo "package-windows: no $program (scripts/build-windows.sh $build builds it)" >&2
  exit 1
fi
cache_value() { [ ! -f "$build/CMakeCache.txt" ] || sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ -n "$(cache_value TAVENLY_SANITIZE)" ]; then
  echo "package-windows: $build is a sanitizer build" >&2
  exit 1
fi
# One version for the program's resources and the package: the project's own.
version=$(sed -n 's/^project([A-Za-z_]* VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package-windows: no project(... VERSION X.Y.Z ...) in CMakeLists.txt" >&2
  exit 1
fi
msi=$out/brenn-tavenly-$version-x64.msi

work=$(mktemp -d "${TMPDIR:-/tmp}/package-windows.XXXXXX")
trap 'rm -rf "$work"' EXIT
# wixl takes sources relative to the folder it runs in; everything the package holds is
# gathered there under the names it installs.
stage=$work/stage
mkdir -p "$stage"
cp "$program" "$stage/brenn-tavenly.exe"
cp assets/icons/brenn-tavenly.ico "$stage/brenn-tavenly.ico"
cp packaging/windows/brenn-tavenly.wxs.in "$stage/brenn-tavenly.wxs"
# Text files for Notepad: CRLF line ends.
to_crlf() { sed 's/\r$//; s/$/\r/'; }
to_crlf <LICENSE >"$stage/LICENSE.txt"

# The third-party notices: the Debian copyright file's paragraphs of what the Windows program
# holds (not libcups, not the GTK desktop module), the MinGW-w64 runtime it is linked with, and
# the npm packages of the embedded front end, as the bundle's own source maps name them.
if [ "$(cache_value TAVENLY_FRONTEND)" = OFF ]; then
  : >"$work/bundle"
else
  if [ ! -x frontend/node_modules/.bin/vite ]; then
    echo "package-windows: the front end's npm packages are missing (the build installs them: npm ci)" >&2
    exit 1
  fi
  (cd frontend && TAVENLY_FRONTEND_OUT=$work/frontend node_modules/.bin/vite build --sourcemap --logLevel error \
    >/dev/null)
  node packaging/bundle-licenses.mjs "$work/frontend" frontend/node_modules --also tailwindcss |
    sed 's#part of the front end embedded in usr/bin/brenn-tavenly#part of the front end embedded in brenn-tavenly.exe#' \
      >"$work/bundle"
fi
awk -v RS= -v ORS='\n\n' '!/^Files: (cups|gtk)\// && !/^License: LGPL/' packaging/copyright.in |
  sed -e "/^@BUNDLE@$/{r packaging/windows/mingw-runtime.copyright" -e "r $work/bundle" -e 'd}' \
    -e 's#usr/bin/brenn-tavenly#brenn-tavenly.exe#g' \
    -e 's#; libboost_json and libboost_url are linked\.#.#' \
    -e 's#^ On Debian systems, the full text of the Apache License, Version 2.0 can be found in$# The full text of the Apache License, Version 2.0 is in LICENSE.txt beside#' \
    -e 's#^ /usr/share/common-licenses/Apache-2.0\.$# brenn-tavenly.exe.#' \
    -e '/^Format: /d' -e '/^Source: /d' >"$work/notices"
# The copyright file is written for Debian: what would not hold on Windows must not slip through.
if grep -nE 'usr/|Debian|common-licenses|@[A-Z]+@' "$work/notices" >&2; then
  echo "package-windows: the notices above name Debian's files; adjust this script to packaging/copyright.in" >&2
  exit 1
fi
to_crlf <"$work/notices" >"$stage/THIRD-PARTY-NOTICES.txt"

# A rebuild of the same version must replace the installed one, not land beside it in the
# installed programs: the upgrade that wixl writes for MajorUpgrade stops below the package's
# own version, so its row is written again with the upper bound included (attributes:
# migrate features 1 + maximum inclusive 512). The version's first three fields are what
# Windows Installer compares, and the downgrade row keeps newer installs in place.
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$stage/brenn-tavenly.wxs")
mkdir -p "$out"
rm -f "$msi"
(
  cd "$stage"
  wixl --arch x64 -D Version="$version" -D ProgramFile=brenn-tavenly.exe -D LicenseFile=LICENSE.txt \
    -D NoticesFile=THIRD-PARTY-NOTICES.txt -D IconFile=brenn-tavenly.ico -o "$work/package.msi" brenn-tavenly.wxs
)
msibuild "$work/package.msi" \
  -q "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'" \
  -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"
mv "$work/package.msi" "$msi"
echo "$msi"
