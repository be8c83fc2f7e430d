#!/usr/bin/env bash
# Builds the Debian package brenn-tavenly_<version>_amd64.deb from the build in DIR (default
# build/; configured and built first when it is missing), writes it into DIR and prints its path
# as the last line. Needs dpkg-dev (dpkg-shlibdeps) and the front end's npm packages, which the
# build installs.
#   scripts/package-deb.sh [DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build}
case $build in /*) ;; *) build=$here/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  scripts/build.sh "$build" -DTAVENLY_BUILD_TESTS=OFF -DTAVENLY_BUILD_BENCH=OFF
fi
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [ "$(cache_value TAVENLY_FRONTEND)" = OFF ]; then
  echo "package-deb: $build has no embedded front end (TAVENLY_FRONTEND=OFF)" >&2
  exit 1
fi
if [ -n "$(cache_value TAVENLY_SANITIZE)" ]; then
  echo "package-deb: $build is a sanitizer build" >&2
  exit 1
fi
# The program, the desktop module and the JavaScript client's script; nothing else.
cmake --build "$build" --target program -j 2
if [ ! -f "$build/brenn-tavenly-desktop.so" ]; then
  echo "package-deb: $build has no desktop module (GTK 3, WebKitGTK 4.1 or ayatana-appindicator3 missing)" >&2
  exit 1
fi
version=$(cache_value CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
package=brenn-tavenly
deb=$build/${package}_${version}_${arch}.deb

work=$(mktemp -d "${TMPDIR:-/tmp}/package-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps expects the tree where debhelper would have it.
root=$work/debian/$package
maintainer=${DEB_MAINTAINER:-Brenn-Tavenly Client authors <packages@brenn-tavenly.invalid>}
umask 022
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
doc=$root/usr/share/doc/$package
# The copyright file carries the licence, with those of everything the program holds.
rm -f "$doc/LICENSE"

# Dates in the package come from the commit it is built from, so two builds of it are alike.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
{
  printf '%s (%s) unstable; urgency=medium\n\n' "$package" "$version"
  printf '  * Built from commit %s.\n\n' "$commit"
  printf ' -- %s  %s\n' "$maintainer" \
    "$(date -R -u -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
gzip -9n "$root/usr/share/man/man1/brenn-tavenly.1"

# The licences of the npm packages that end up in the embedded front end, as the bundle's own
# source maps name them: a second Vite build of the same sources, with maps, into a scratch
# folder. Tailwind's generated rules leave no map behind; its name is given.
(cd frontend && TAVENLY_FRONTEND_OUT=$work/frontend node_modules/.bin/vite build --sourcemap --logLevel error >/dev/null)
node packaging/bundle-licenses.mjs "$work/frontend" frontend/node_modules --also tailwindcss >"$work/bundle"
sed -e "/^@BUNDLE@$/{r $work/bundle" -e 'd}' packaging/copyright.in >"$doc/copyright"

# As dh_strip would: the package carries no debug information.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/brenn-tavenly"
# Under lib/ or a multiarch lib/ folder, as the build was configured.
module=$(cd "$root" && find usr/lib* -name brenn-tavenly-desktop.so)
[ -n "$module" ] || { echo "package-deb: the install put no desktop module under usr/lib" >&2; exit 1; }
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/$module"
chmod 0644 "$root/$module"

# The program needs its own libraries; the desktop module's (GTK, WebKitGTK, the tray) are only
# recommended: a print station runs headless without them, and the program falls back to
# headless when the module cannot load.
mkdir -p "$root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
# The module takes the program's own symbols from the executable that loads it: no library
# has them, which is not worth a warning per symbol.
(cd "$work" && dpkg-shlibdeps -O --warnings=6 -e "debian/$package/usr/bin/brenn-tavenly" -dRecommends \
  -e "debian/$package/$module") \
  >"$work/substvars"
depends=$(sed -n 's/^shlibs:Depends=//p' "$work/substvars")
recommends=$(sed -n 's/^shlibs:Recommends=//p' "$work/substvars")
installed_size=$(du -sk --apparent-size --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Recommends: ${recommends:+$recommends, }cups
Section: utils
Priority: optional
Description: local print bridge for web applications
 Web pages and other programs print PDF documents silently on this machine's
 printers through a local WebSocket endpoint: the program prints each job
 through CUPS, follows it and answers with the real result. It can also take
 print tasks from a cloud print server.
 .
 A print station runs it headless as a systemd user service
 (brenn-tavenly.service); a desk machine shows a window and a tray icon. The
 JavaScript client for web pages is in /usr/share/brenn-tavenly/clients/js.
CONTROL
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
