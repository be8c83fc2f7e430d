#!/usr/bin/env bash
# Builds the Windows program and its test executables on Linux with MinGW-w64:
#   scripts/build-windows.sh [DIR] [-DOPTION=VALUE ...]      (DIR defaults to build-windows)
# gives DIR/brenn-tavenly.exe, statically linked. RE2, OpenSSL and GoogleTest are cross-built
# once from Debian's own sources (the versions the Linux build uses) into a cache outside the
# clone, ${TAVENLY_WINDOWS_DEPS:-~/.cache/brenn-tavenly/mingw-deps}/re2-V_openssl-V_gtest-V,
# which later builds reuse. TAVENLY_BUILD_TARGETS="a b" builds only those targets.
# Prints the cache prefix it used as its last line ("prefix: ...").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-windows}
shift || true
mingw=x86_64-w64-mingw32
toolchain=$here/cmake/toolchains/mingw-w64-x86_64.cmake
cache_root=${TAVENLY_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/brenn-tavenly/mingw-deps}

# Debian's sources come through a private source list and lists folder kept in the cache: the
# machine's own apt configuration is neither read for sources nor changed.
apt_dir=$cache_root/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::Etc::PreferencesParts=$apt_dir/prefs" -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1" -qq)
# Root's download sandbox user cannot reach a cache in root's home; it would only warn and go on.
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o "APT::Sandbox::User=root")
refresh_source_lists() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$apt_dir/prefs"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
LIST
  # The security archive is left out: its mirror here serves no sources, and the stable point
  # release carries the same fixes soon after.
  # Lists of the last week are kept, so the versions (and the cache key) stay put between runs.
  if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -7 2>/dev/null | head -1)" ]; then
    apt-get "${apt_opts[@]}" update || [ -n "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*')" ]
  fi
}
# The version of the Linux build's library when the archive still has its source, else the
# archive's newest.
source_version() { # source-package installed-binary-package
  local installed listed
  installed=$(dpkg-query -W -f='${source:Version}' "$2" 2>/dev/null) || true
  listed=$(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -uV)
  if [ -n "$installed" ] && grep -qxF "$installed" <<<"$listed"; then
    echo "$installed"
  elif [ -n "$listed" ]; then
    tail -1 <<<"$listed"
  else
    echo "build-windows: no source of $1 in Debian's archive" >&2
    exit 1
  fi
}
mkdir -p "$cache_root"
refresh_source_lists
re2_version=$(source_version re2 libre2-dev)
openssl_version=$(source_version openssl libssl-dev)
# GoogleTest is built from the sources its package installs.
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null) || {
  echo "build-windows: googletest is not installed (scripts/install-deps.sh --all installs it)" >&2
  exit 1
}
prefix=$cache_root/re2-${re2_version}_openssl-${openssl_version}_gtest-${gtest_version}

fetch_source() { # work-dir package version
  (cd "$1/src" && apt-get "${apt_opts[@]}" source "$2=$3" >/dev/null)
}

build_deps() {
  local work=$1 out=$1/prefix jobs=2
  mkdir -p "$work/src" "$out/include" "$out/lib"
  fetch_source "$work" re2 "$re2_version"
  fetch_source "$work" openssl "$openssl_version"

  echo "build-windows: RE2 $re2_version"
  local re2_src
  re2_src=$(echo "$work"/src/re2-*/)
  # Debian's source drops the generated tables; its build makes them again from unicode-data.
  perl "$re2_src/re2/make_perl_groups.pl" >"$re2_src/re2/perl_groups.cc"
  (cd "$re2_src/re2" && python3 make_unicode_casefold.py >unicode_casefold.cc &&
    python3 make_unicode_groups.py >unicode_groups.cc)
  cmake -S "$re2_src" -B "$work/re2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX="$out" >/dev/null
  cmake --build "$work/re2-build" -j $jobs >/dev/null
  cmake --install "$work/re2-build" >/dev/null

  echo "build-windows: GoogleTest $gtest_version"
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$out" >/dev/null
  cmake --build "$work/gtest-build" -j $jobs >/dev/null
  cmake --install "$work/gtest-build" >/dev/null

  echo "build-windows: OpenSSL $openssl_version (takes a while, once)"
  # Built with its default Windows prefix and configuration folder (under Program Files, which
  # only administrators can write): a prefix of this machine would name a folder on C: that
  # any user could create and fill with a configuration or provider the program then loads.
  # Only the static libraries and headers are taken.
  (
    cd "$(echo "$work"/src/openssl-*/)"
    ./Configure mingw64 no-shared no-tests --cross-compile-prefix=$mingw- >/dev/null
    make -j$jobs build_libs >/dev/null
    cp -r include/openssl "$out/include/"
    cp libcrypto.a libssl.a "$out/lib/"
  )
  printf 're2 %s\nopenssl %s\ngoogletest %s\n' "$re2_version" "$openssl_version" "$gtest_version" \
    >"$out/versions.txt"
}

if [ ! -f "$prefix/versions.txt" ]; then
  # One builder at a time; a second waits and then finds the finished prefix.
  exec 9>"$cache_root/.lock"
  flock 9
  if [ ! -f "$prefix/versions.txt" ]; then
    work=$(mktemp -d "$cache_root/.build.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    build_deps "$work"
    # A prefix appears whole or not at all: an interrupted build leaves only its work folder.
    rm -rf "$prefix"
    mv "$work/prefix" "$prefix"
  fi
  exec 9>&-
fi

if [ "${TAVENLY_WINDOWS_DEPS_ONLY:-}" = 1 ]; then
  echo "prefix: $prefix"
  exit 0
fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$here")}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O2 as the Linux build: GCC 12 reports false buffer overflows in inlined string code at -O3.
cmake -S "$here" -B "$here/$dir" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELEASE="-s" \
  -DTAVENLY_WINDOWS_PREFIX="$prefix" -DTAVENLY_BUILD_BENCH=OFF "${launcher[@]}" "$@" >/dev/null
targets=()
for t in ${TAVENLY_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$here/$dir" -j 2 "${targets[@]}"
echo "prefix: $prefix"
