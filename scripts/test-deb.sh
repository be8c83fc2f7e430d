#!/usr/bin/env bash
# The Debian package as a user meets it: builds it (scripts/package-deb.sh, reusing the build in
# DIR, default build/), checks it with lintian, installs it with apt-get, runs the installed
# /usr/bin/brenn-tavenly --headless as an ordinary user against a private CUPS scheduler and prints
# a page through the installed JavaScript client, verifies the user unit with systemd-analyze,
# then purges the package and checks that none of its files is left while the user's data folder
# is. Needs root. Leaves the machine as it was, also when a step fails: the package is purged,
# the scheduler stopped, and a test user it had to create removed.
#   scripts/test-deb.sh [DIR]
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build=${1:-build}
package=brenn-tavenly
user=tavenly-station

say() { printf '%5ds  %s\n' "$SECONDS" "$*"; }
die() {
  echo "test-deb: FAIL: $*" >&2
  exit 1
}
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }

[ "$(id -u)" = 0 ] || die "needs root: it installs and purges the package"
# A package that was here before the test is someone's: the test would take it away.
if dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q '^.i'; then
  die "$package is installed on this machine; remove it first or run the test elsewhere"
fi

work=$(mktemp -d /tmp/tavenly-deb-test.XXXXXX)
chmod 0755 "$work"
installed="" rig_started="" created_user="" program_pid=""
cleanup() {
  local status=$?
  set +e
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill -KILL "$program_pid"
    wait "$program_pid" 2>/dev/null
  fi
  if [ -n "$installed" ] && dpkg-query -W "$package" >/dev/null 2>&1; then
    apt_get purge "$package" >/dev/null 2>&1 || echo "test-deb: could not purge $package" >&2
  fi
  [ -n "$rig_started" ] && scripts/cups-rig.sh stop "$work/rig" >/dev/null 2>&1
  [ -n "$created_user" ] && userdel --remove "$user" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Tools of the test itself, when this machine lacks them.
need=()
command -v lintian >/dev/null || need+=(lintian)
command -v pdftotext >/dev/null || need+=(poppler-utils)
command -v systemd-analyze >/dev/null || need+=(systemd)
command -v man >/dev/null || need+=(man-db)
if [ ${#need[@]} -gt 0 ]; then
  say "installing ${need[*]}"
  apt_get install --no-install-recommends "${need[@]}" >/dev/null || die "cannot install ${need[*]}"
fi
# The installed client prints through the ws package in Node 20 (no WebSocket of its own).
if [ ! -d clients/js/node_modules/ws ]; then
  npm --prefix clients/js ci --no-audit --no-fund --loglevel=error >/dev/null || die "npm ci in clients/js failed"
fi

say "building the package"
deb=$(scripts/package-deb.sh "$build" | tail -1) || die "scripts/package-deb.sh failed"
[ -f "$deb" ] || die "no package at '$deb'"
say "built $deb ($(du -k "$deb" | cut -f1) KiB)"

say "lintian"
# lintian reads, never runs, what it checks; errors fail the test, the rest is shown.
lintian --fail-on error --display-level '>=warning' "$deb" || die "lintian found errors"

say "installing with apt-get"
installed=1
apt_get install "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  die "apt-get install failed"
}
[ -x /usr/bin/brenn-tavenly ] || die "/usr/bin/brenn-tavenly is not installed"
dpkg -L "$package" | LC_ALL=C sort >"$work/files"

say "systemd-analyze verify"
unit=/usr/lib/systemd/user/brenn-tavenly.service
[ -f "$unit" ] || die "$unit is not installed"
# A user manager needs a runtime folder of its own. A line it cannot parse is only a warning
# to systemd; here any remark fails the test.
mkdir -m 0700 "$work/runtime"
verified=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze --user verify "$unit" 2>&1)
verify_status=$?
[ "$verify_status" = 0 ] && [ -z "$verified" ] || die "systemd-analyze verify on $unit: $verified"

# An ordinary user, as on a print station.
if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /usr/sbin/nologin "$user" || die "cannot create user $user"
  created_user=1
fi
home=$(getent passwd "$user" | cut -d: -f6)
data=$home/.local/share/Tavenly

say "private CUPS scheduler"
rig_env=$(scripts/cups-rig.sh start "$work/rig") || die "the CUPS rig did not start"
rig_started=1
cups_server=$(sed -n 's/^CUPS_SERVER=//p' <<<"$rig_env")
pdf_out=$(sed -n 's/^TAVENLY_RIG_PDF_OUT=//p' <<<"$rig_env")

say "running /usr/bin/brenn-tavenly --headless as $user"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The environment of a service: nothing from this shell, not even its ProgramData.
setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin CUPS_SERVER="$cups_server" \
  /usr/bin/brenn-tavenly --headless --port "$port" >"$work/program.out" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
  grep -q 'Ready: print endpoint' "$work/program.out" && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Ready: print endpoint ws://127.0.0.1:$port/ws" "$work/program.out" || {
  cat "$work/program.out" >&2
  die "the installed program did not start serving on port $port"
}
[ "$(readlink "/proc/$program_pid/exe")" = /usr/bin/brenn-tavenly ] || die "the program running is not /usr/bin's"

marker="Package test page $(date +%s%N)"
before=$(ls "$pdf_out" 2>/dev/null)
TAVENLY_PORT=$port TAVENLY_MARKER=$marker node --input-type=module -e '
import { createRequire } from "node:module"
const require = createRequire(process.cwd() + "/clients/js/package.json")
const WebSocket = require("ws")
const { connect } = await import("/usr/share/brenn-tavenly/clients/js/src/index.js")

// A one-page PDF that says the marker.
function pdf(text) {
  const stream = `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
  ]
  let out = "%PDF-1.4\n"
  const offsets = objects.map((body, i) => {
    const at = out.length
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
    return at
  })
  const xref = out.length
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return new TextEncoder().encode(out)
}

const bridge = await connect({ url: `ws://127.0.0.1:${process.env.TAVENLY_PORT}/ws`, WebSocket })
try {
  const message = await bridge.print(pdf(process.env.TAVENLY_MARKER), { printer: "PDF", job: { name: "package test" } })
  console.log(`answer: ${message}`)
} finally {
  bridge.close()
}
' || {
  cat "$work/program.out" >&2
  die "printing through the installed program failed"
}
printed=""
for _ in $(seq 100); do
  for file in $(ls "$pdf_out" 2>/dev/null); do
    grep -qxF "$file" <<<"$before" && continue
    pdftotext "$pdf_out/$file" - 2>/dev/null | grep -qF "$marker" && printed=$file
  done
  [ -n "$printed" ] && break
  sleep 0.1
done
[ -n "$printed" ] || die "no printed PDF in $pdf_out holds the page's text"
say "printed: $pdf_out/$printed"

kill -TERM "$program_pid"
wait "$program_pid"
status=$?
program_pid=""
[ "$status" = 0 ] || die "the program ended with status $status after SIGTERM"
[ -f "$data/settings.json" ] || die "no settings in $data"
ls "$data/logs/"*.txt >/dev/null 2>&1 || die "no log in $data/logs"
grep -q '"serverPort": *"1122"' "$data/settings.json" || die "--port was written back to settings.json"

say "purging the package"
apt_get purge "$package" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  die "apt-get purge failed"
}
installed=""
# A file of the package must be gone; a folder may stay only when another package owns it or
# something else lives in it.
left=()
while IFS= read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    [ -n "$(ls -A "$path")" ] && continue
    dpkg-query -S "$path" >/dev/null 2>&1 && continue
  fi
  left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || die "left behind by the purge: ${left[*]}"
[ -f "$data/settings.json" ] || die "the purge removed the user's settings"
say "package test passed"
