#!/usr/bin/env bash
# Installs on Debian 12 what the program needs to be built and run (--run, as scripts/run.sh
# does), or that and everything the tests, checks and benchmarks need (--all, the default).
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
case "${1:---all}" in
  --run) mode=run ;;
  --all) mode=all ;;
  *)
    echo "usage: scripts/install-deps.sh [--run | --all]" >&2
    exit 2
    ;;
esac

# What building and running the program needs: the compiler and build tools, the libraries it
# links, the desktop shell's libraries (without them the program is headless only), and a CUPS
# scheduler with the virtual PDF printer for the private scheduler of scripts/run.sh.
packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libfmt-dev libre2-dev libssl-dev libcups2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  cups cups-client cups-bsd cups-filters printer-driver-cups-pdf ghostscript
)
# What the tests, the checks and the benchmarks need besides.
if [ "$mode" = all ]; then
  packages+=(
    clang-format git ccache cups-ipp-utils poppler-utils
    libgtest-dev libgmock-dev libbenchmark-dev
    # The Windows program: cross-built with MinGW-w64 (RE2 and OpenSSL from Debian's source
    # packages, which dpkg-dev unpacks and RE2 needs unicode-data to complete), tested under Wine.
    g++-mingw-w64-x86-64 dpkg-dev unicode-data wine wine64
    # Its MSI installer: built with wixl, its tables read back with msiinfo.
    wixl msitools
    # GUI tests under Xvfb; a private session bus where a stand-in panel shows the tray icon
    # and the accessibility bus shows the menu bar.
    xvfb xauth webkit2gtk-driver xdotool imagemagick x11-apps x11-utils libx11-dev dbus-daemon at-spi2-core
    # Browser tests of the front end: headless Chromium, and a CJK font for the Chinese texts.
    chromium fonts-noto-cjk
  )
fi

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
