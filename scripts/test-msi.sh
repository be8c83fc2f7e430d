#!/usr/bin/env bash
# Builds the Windows installer (scripts/package-windows.sh) and checks it: its tables with
# msiinfo, then under Wine a silent install, the installed program's start and stop, a second
# install of the same package and of a rebuild, and an uninstall that keeps the user's settings
# and logs.
#   scripts/test-msi.sh [DIR]        (DIR: the Windows build, defaults to build-windows)
# Uses the Wine prefix of scripts/test-windows.sh (DIR/wineprefix) when it is ready, else a
# fresh one that it removes afterwards; the prefix's C:\ProgramData\Tavenly is put back as it
# was. Prints the time of each step; exits non-zero when a check fails.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here" || exit 1
dir=${1:-build-windows}
case $dir in /*) ;; *) dir=$here/$dir ;; esac
started=$SECONDS
lap() { printf '   (%ds) %s\n' $((SECONDS - started)) "$*"; }
failed=0
check() { # description command [argument...]
  local what=$1
  shift
  if "$@"; then
    echo "   ok: $what"
  else
    echo "   FAILED: $what"
    failed=1
  fi
}
# Stops at once: what follows depends on this step.
need() { # description command [argument...]
  check "$@" || {
    echo "test-msi: FAILED" >&2
    exit 1
  }
}

# The identity of the product in the installed programs: never changes between versions.
upgrade_code='{E7EFBF62-D2D9-4016-A613-576B71E76EB3}'
version=$(sed -n 's/^project([A-Za-z_]* VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' CMakeLists.txt)

if [ ! -f "$dir/brenn-tavenly.exe" ]; then
  TAVENLY_BUILD_TARGETS=brenn-tavenly scripts/build-windows.sh "$dir" -DTAVENLY_WERROR=ON >/dev/null || exit 1
  lap "built $dir/brenn-tavenly.exe"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/test-msi.XXXXXX")
cleanup() { :; }
trap 'cleanup; rm -rf "$work"' EXIT

msi=$(scripts/package-windows.sh "$dir" "$work/first" | tail -1)
need "the package is built as brenn-tavenly-$version-x64.msi" test -f "$work/first/brenn-tavenly-$version-x64.msi"
lap "built the package"

# --- What the package says about itself --------------------------------------------------
# Rows only, tab-separated; msiinfo ends its lines in CRLF, and writes the binary columns of a
# table (the icon) into files under the folder it runs in.
mkdir "$work/export"
table() { (cd "$work/export" && msiinfo export "$msi" "$1") | tr -d '\r' | tail -n +4; }
property() { table Property | awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }
summary() { table _SummaryInformation | awk -F'\t' -v k="$1" '$1 == k { print $2 }'; }
equals() { [ "$1" = "$2" ] || {
  echo "     got \"$1\", expected \"$2\""
  return 1
}; }
has_tables() {
  local tables
  tables=$(msiinfo tables "$msi")
  for t in "$@"; do grep -qx "$t" <<<"$tables" || {
    echo "     no table $t"
    return 1
  }; done
}
# Per-user components must be keyed by a value under HKCU (root 1), not by a file.
components_keyed_under_hkcu() {
  local bad
  bad=$(awk -F'\t' 'NR == FNR { if ($2 == 1) hkcu[$1] = 1; next } !($6 in hkcu) { print $1 }' \
    <(table Registry) <(table Component))
  [ -z "$bad" ] || {
    echo "     components not keyed under HKCU: $bad"
    return 1
  }
}
# Every folder the package makes in the profile goes again on uninstall (install mode 2).
made_folders_removed() {
  local folder
  for folder in INSTALLDIR UserProgramsFolder; do
    table RemoveFile | awk -F'\t' -v d="$folder" '$4 == d && $5 >= 2 { found = 1 } END { exit !found }' || {
      echo "     $folder is not removed on uninstall"
      return 1
    }
  done
}
# Folder rows as "id<parent:name".
has_folders() {
  local rows
  rows=$(table Directory | awk -F'\t' '{ print $1 "<" $2 ":" $3 }')
  for row in "$@"; do grep -qxF "$row" <<<"$rows" || {
    echo "     no folder $row"
    return 1
  }; done
}
# Nothing under %ProgramData% (CommonAppDataFolder), nothing named Tavenly.
data_folder_unnamed() {
  ! table Directory | awk -F'\t' '$1 == "CommonAppDataFolder" || $3 ~ /(^|\|)Tavenly$/' | grep -q .
}
# A rebuild of the same version replaces the installed one: the upgrade row reaches this very
# version, inclusive (512), and is not detection only (2).
upgrades_same_version() {
  table Upgrade | awk -F'\t' -v v="$version" -v c="$upgrade_code" \
    '$1 == c && $3 == v && int($5 / 512) % 2 == 1 && int($5 / 2) % 2 == 0 { found = 1 } END { exit !found }'
}
word_count=$(summary 15)
check "ProductName" equals "$(property ProductName)" "Brenn-Tavenly Client"
check "ProductVersion is the project's version" equals "$(property ProductVersion)" "$version"
check "Manufacturer" equals "$(property Manufacturer)" "Brenn-Tavenly"
check "UpgradeCode stays the product's own" equals "$(property UpgradeCode)" "$upgrade_code"
check "per user: no ALLUSERS" equals "$(property ALLUSERS)" ""
check "per user: MSIINSTALLPERUSER=1" equals "$(property MSIINSTALLPERUSER)" "1"
check "installed programs show the icon" equals "$(property ARPPRODUCTICON)" \
  "$(table Icon | awk -F'\t' 'NR == 1 { print $1 }')"
check "x64 package" equals "$(summary 7)" "x64;1033"
check "installs without elevation (word count 8 set)" test $((${word_count:-0} & 8)) -eq 8
check "tables of files, shortcut, folder removal, upgrade and icon" \
  has_tables File Shortcut RemoveFile Upgrade Icon Registry
check "into %LOCALAPPDATA%\\Programs\\Brenn-Tavenly" has_folders "LocalAppDataFolder<TARGETDIR:." \
  "UserProgramsFolder<LocalAppDataFolder:Programs" "INSTALLDIR<UserProgramsFolder:Brenn-Tavenly"
check "components keyed under HKCU" components_keyed_under_hkcu
check "folders made in the profile are removed on uninstall" made_folders_removed
check "a rebuild of the same version upgrades" upgrades_same_version
check "the data folder is not named by the package" data_folder_unnamed
lap "read the package's tables"

# --- Under Wine ------------------------------------------------------------------------------
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine must not take the test runner's Linux folders for Windows ones.
unset ProgramData TAVENLY_DATA_DIR
if [ -f "$dir/wineprefix/.tavenly-ready" ]; then
  export WINEPREFIX=$dir/wineprefix
else
  export WINEPREFIX=$work/wineprefix
  need "a fresh Wine prefix" wine wineboot --init >/dev/null 2>&1
  wineserver -w
  lap "made a Wine prefix"
fi
windows_folder() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')"; }
local_appdata=$(windows_folder LOCALAPPDATA)
program_dir=$local_appdata/Programs/Brenn-Tavenly
shortcut=$(windows_folder APPDATA)/Microsoft/Windows/Start\ Menu/Programs/Brenn-Tavenly.lnk
data_dir=$WINEPREFIX/drive_c/ProgramData/Tavenly
# The prefix's own data folder (the end-to-end tests' default one) is kept aside and put back.
if [ -e "$data_dir" ]; then mv "$data_dir" "$work/data-dir-before"; fi
cleanup() {
  # An interrupted run must not leave the product installed in a shared prefix.
  installed_codes | while read -r code; do wine msiexec /x "$code" /qn >/dev/null 2>&1; done
  rm -rf "$data_dir"
  if [ -e "$work/data-dir-before" ]; then mv "$work/data-dir-before" "$data_dir"; fi
  if [ "$WINEPREFIX" = "$work/wineprefix" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
installed_codes() { wine uninstaller --list 2>/dev/null | tr -d '\r' | awk -F'\\|\\|\\|' '$2 == "Brenn-Tavenly Client" { print $1 }'; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
msiexec() { # /i|/x package
  wine msiexec "$1" "$(winepath -w "$2")" /qn
}
notices_complete() {
  grep -q "Boost Software License" "$program_dir/THIRD-PARTY-NOTICES.txt" &&
    grep -q "^Files: openssl/" "$program_dir/THIRD-PARTY-NOTICES.txt"
}
shortcut_targets_program() {
  strings "$shortcut" | grep -qiF 'AppData\Local\Programs\Brenn-Tavenly\brenn-tavenly.exe'
}
install_dir_recorded() {
  wine reg query 'HKCU\Software\Brenn-Tavenly\Brenn-Tavenly Client' /v InstallDir 2>/dev/null |
    grep -qF 'AppData\Local\Programs\Brenn-Tavenly\'
}
# A value of the product's entry in the installed programs: under HKCU for a per-user install
# on Windows, where Wine 8 keeps it in HKLM.
entry_value() { # product-code name
  local root
  for root in HKCU HKLM; do
    wine reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" 2>/dev/null |
      tr -d '\r' | awk -v n="$2" '$1 == n { sub(/^ *[^ ]+ +REG_[A-Z_]+ +/, ""); print; found = 1 } END { exit !found }' &&
      return 0
  done
}
hkcu_key_gone() { ! wine reg query 'HKCU\Software\Brenn-Tavenly' >/dev/null 2>&1; }
# Left by an earlier run that was killed before its clean-up.
installed_codes | while read -r code; do wine msiexec /x "$code" /qn >/dev/null 2>&1; done
lap "Wine prefix $WINEPREFIX"

need "msiexec /i /qn exits 0" msiexec /i "$msi"
lap "installed"
check "the program is installed as built" cmp -s "$dir/brenn-tavenly.exe" "$program_dir/brenn-tavenly.exe"
check "the licence is beside it" grep -q "Apache License" "$program_dir/LICENSE.txt"
check "the third-party notices are beside it" notices_complete
check "the Start-menu shortcut starts the installed program" shortcut_targets_program
check "one entry in the installed programs, the package's" equals "$(installed_codes)" "$(product_code "$msi")"
check "its folder is recorded under HKCU" install_dir_recorded
check "the entry shows the version" equals "$(entry_value "$(product_code "$msi")" DisplayVersion)" "$version"
check "the entry shows the publisher" equals "$(entry_value "$(product_code "$msi")" Publisher)" "Brenn-Tavenly"

# The installed program runs, with a data folder of its own, and stops on Ctrl+C.
run_data=$work/run-data
mkdir -m 700 "$run_data"
failed_before=$failed
: >"$work/run.out"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TAVENLY_DATA_DIR=$(winepath -w "$run_data") wine "$program_dir/brenn-tavenly.exe" --headless --port "$port" \
  >"$work/run.out" 2>&1 &
pid=$!
for _ in $(seq 120); do
  grep -q "^Ready: print endpoint ws://127.0.0.1:$port/ws" "$work/run.out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
check "the installed program prints its ready line" grep -q "^Ready: print endpoint ws://127.0.0.1:$port/ws" \
  "$work/run.out"
kill -INT "$pid" 2>/dev/null
for _ in $(seq 60); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.5
done
kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
wait "$pid"
status=$?
check "it stops cleanly on Ctrl+C" grep -q "Brenn-Tavenly Client stopped" "$work/run.out"
check "with status 0 (got $status)" test "$status" -eq 0
check "it kept its files in its own data folder" test -f "$run_data/settings.json"
[ "$failed" -eq "$failed_before" ] || sed 's/^/     | /' "$work/run.out"
lap "ran the installed program"

need "installing the same package again exits 0" msiexec /i "$msi"
check "the program is still there" test -f "$program_dir/brenn-tavenly.exe"
check "still one entry in the installed programs" equals "$(installed_codes)" "$(product_code "$msi")"
lap "installed the same package again"

# A rebuild has a product code of its own; it replaces the install instead of joining it. A
# SumatraPDF put beside the program is the user's and stays.
rebuilt=$(scripts/package-windows.sh "$dir" "$work/rebuilt" | tail -1)
printf 'MZ stand-in\n' >"$program_dir/SumatraPDF.exe"
check "a rebuild is another product" test "$(product_code "$rebuilt")" != "$(product_code "$msi")"
need "installing a rebuild exits 0" msiexec /i "$rebuilt"
check "the rebuild replaced the install: one entry, the rebuild's" \
  equals "$(installed_codes)" "$(product_code "$rebuilt")"
check "the program is there after the upgrade" cmp -s "$dir/brenn-tavenly.exe" "$program_dir/brenn-tavenly.exe"
check "SumatraPDF.exe beside it stays through the upgrade" test -f "$program_dir/SumatraPDF.exe"
lap "installed a rebuild over it"

# Another version: the built package with the version, product and package codes and upgrade
# rows that a build of that version has.
other_version() { # package version out
  local product package
  product="{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
  package="{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}"
  cp "$1" "$3" &&
    msibuild "$3" -s "Brenn-Tavenly Client" "Brenn-Tavenly" "x64;1033" "$package" &&
    msibuild "$3" -q "UPDATE \`Property\` SET \`Value\` = '$2' WHERE \`Property\` = 'ProductVersion'" \
      -q "UPDATE \`Property\` SET \`Value\` = '$product' WHERE \`Property\` = 'ProductCode'" \
      -q "DELETE FROM \`Upgrade\`" \
      -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$2', 513, 'WIX_UPGRADE_DETECTED')" \
      -q "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMin\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$2', 2, 'WIX_DOWNGRADE_DETECTED')"
}
refused() { ! "$@" >/dev/null 2>&1; }
older=$work/older.msi newer=$work/newer.msi
need "an older version (0.0.1) of the package" other_version "$msi" 0.0.1 "$older"
need "a newer version ($((${version%%.*} + 1)).0.0) of the package" other_version "$msi" "$((${version%%.*} + 1)).0.0" "$newer"
check "an older version does not install over this one" refused msiexec /i "$older"
check "this one stays installed" equals "$(installed_codes)" "$(product_code "$rebuilt")"
need "a newer version installs over it" msiexec /i "$newer"
check "the newer version replaced it: one entry, the newer's" equals "$(installed_codes)" "$(product_code "$newer")"
check "the program is there after the upgrade" test -f "$program_dir/brenn-tavenly.exe"
check "SumatraPDF.exe beside it stays through the upgrade" test -f "$program_dir/SumatraPDF.exe"
lap "refused an older version, took a newer one"

# The user's settings and logs live in the data folder, which uninstall leaves alone.
mkdir -p "$data_dir/logs"
printf '{"serverPort":1122,"language":"en"}\n' >"$data_dir/settings.json"
printf '[09:00:00] Started\n' >"$data_dir/logs/20260101.txt"
cp -r "$data_dir" "$work/data-dir-expected"
need "msiexec /x /qn exits 0" msiexec /x "$newer"
lap "uninstalled"
check "the program and the licences are gone" \
  test ! -e "$program_dir/brenn-tavenly.exe" -a ! -e "$program_dir/LICENSE.txt" -a ! -e "$program_dir/THIRD-PARTY-NOTICES.txt"
check "SumatraPDF.exe beside it stays" test -f "$program_dir/SumatraPDF.exe"
check "the shortcut is gone" test ! -e "$shortcut"
check "nothing left in the installed programs" equals "$(installed_codes)" ""
check "its HKCU key is gone" hkcu_key_gone
check "settings.json and the logs stay as they were" diff -r "$work/data-dir-expected" "$data_dir"

# With nothing of the user's beside the program, its folder goes too.
rm "$program_dir/SumatraPDF.exe"
need "installing once more exits 0" msiexec /i "$msi"
need "and uninstalling exits 0" msiexec /x "$msi"
check "the program's folder is gone" test ! -e "$program_dir"
lap "installed and uninstalled once more"

lap "done"
if [ "$failed" -ne 0 ]; then
  echo "test-msi: FAILED" >&2
  exit 1
fi
echo "test-msi: passed"
