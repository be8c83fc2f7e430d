#!/usr/bin/env bash
# Installs everything the build, the tests and the private CUPS rig need on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libre2-dev libssl-dev libcups2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-client cups-bsd cups-ipp-utils cups-filters printer-driver-cups-pdf ghostscript poppler-utils
  g++-mingw-w64-x86-64
  # Desktop shell (GTK 3, WebKitGTK 4.1, the tray) and its GUI tests under Xvfb.
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb xauth webkit2gtk-driver xdotool imagemagick x11-apps x11-utils libx11-dev
  # A private session bus in the GUI tests, where a stand-in panel shows the tray icon and the
  # accessibility bus shows the menu bar.
  dbus-daemon at-spi2-core
  # Browser tests of the front end: headless Chromium, and a CJK font for the Chinese texts.
  chromium fonts-noto-cjk
)

# The front end builds with Node.js 18 or newer and npm; Debian's own are installed only when
# the machine has no such Node (a newer one already installed is kept).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "${node_major:-0}" -lt 18 ] 2>/dev/null || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
