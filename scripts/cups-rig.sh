#!/usr/bin/env bash
# A private CUPS scheduler for tests and demos, run from a folder of its own. It never touches
# the system's queues or configuration, and runs as root or as an ordinary user.
#
#   scripts/cups-rig.sh start [DIR [OUT]]  start (or reuse) the rig; prints CUPS_SERVER=DIR/cups.sock
#   scripts/cups-rig.sh stop [DIR]         stop what start started, by its pid
#   scripts/cups-rig.sh env [DIR]          print the variables tests use
#
# Queues: PDF (the default; each job's PDF written to OUT/job_<id>.pdf, OUT defaulting to
# DIR/pdf-out), FILE (the last job's PDF in DIR/file-out.prn), PAUSABLE (like FILE, into
# DIR/pausable-out.prn; tests stop and resume it without disturbing tests that print on the
# others). Printed files are readable by the rig's owner only.
set -euo pipefail

cmd=${1:-}
rig=${2:-${TAVENLY_RIG_DIR:-/tmp/tavenly-cups-rig}}
out_arg=${3:-}
mkdir -p "$rig"
rig=$(cd "$rig" && pwd)
# Filters run as the unprivileged lp user (when the scheduler runs as root) and must reach the
# spool inside the rig; a folder made by mktemp -d is 0700. Its parents must be reachable too:
# a rig inside a 0700 home folder prints blank pages.
chmod 0755 "$rig"
sock="$rig/cups.sock"
pidfile="$rig/cupsd.pid"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

ready() { CUPS_SERVER="$sock" lpstat -o >/dev/null 2>&1; }

pdf_out() { cat "$rig/etc/pdf-out" 2>/dev/null || echo "$rig/pdf-out"; }

print_env() {
  echo "CUPS_SERVER=$sock"
  echo "TAVENLY_RIG_DIR=$rig"
  echo "TAVENLY_RIG_PDF_OUT=$(pdf_out)"
  echo "TAVENLY_RIG_FILE_OUT=$rig/file-out.prn"
}

# The virtual printers' back end: it writes the PDF the filters made to a file of the rig's
# owner, readable by that owner only. Mode 0700 makes a root scheduler run it as root (not as
# lp), so it writes where only the owner may; an ordinary user's scheduler runs it as that user.
write_backend() {
  mkdir -p "$rig/bin/backend"
  for dir in filter cgi-bin daemon driver monitor notifier; do ln -sfn "/usr/lib/cups/$dir" "$rig/bin/$dir"; done
  cat >"$rig/bin/backend/tavenly-pdf" <<'BACKEND'
#!/bin/sh
# tavenly-pdf:/FOLDER writes job_<id>.pdf there; tavenly-pdf:/FILE replaces that file.
if [ $# -eq 0 ]; then
  echo 'file tavenly-pdf "Unknown" "Tavenly virtual PDF printer"'
  exit 0
fi
target=${DEVICE_URI#tavenly-pdf:}
[ -d "$target" ] && target="$target/job_$1.pdf"
umask 077
part="$target.part-$1"
if [ $# -ge 6 ]; then cat -- "$6" >"$part"; else cat >"$part"; fi || { rm -f "$part"; exit 1; }
mv -f -- "$part" "$target"
BACKEND
  chmod 0700 "$rig/bin/backend/tavenly-pdf"
}

write_config() {
  local out=$1
  mkdir -p "$rig"/{etc,spool/tmp,cache,run,log} "$out"
  out=$(cd "$out" && pwd)
  chmod 0700 "$out"
  chmod 1777 "$rig/spool/tmp"
  printf '%s\n' "$out" >"$rig/etc/pdf-out"
  write_backend
  cp /etc/cups/raw.types /etc/cups/raw.convs "$rig/etc/" 2>/dev/null || true
  cat >"$rig/etc/cups-files.conf" <<CONF
SystemGroup root lpadmin
FileDevice Yes
ServerRoot $rig/etc
ServerBin $rig/bin
RequestRoot $rig/spool
TempDir $rig/spool/tmp
CacheDir $rig/cache
StateDir $rig/run
AccessLog $rig/log/access_log
ErrorLog $rig/log/error_log
PageLog $rig/log/page_log
CONF
  # Test-only policy: anyone on this machine may see and cancel any job, so tests can inspect
  # job attributes.
  cat >"$rig/etc/cupsd.conf" <<CONF
Listen $sock
Browsing No
WebInterface No
LogLevel info
PreserveJobHistory Yes
MaxJobs 0
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
}

add_queues() {
  export CUPS_SERVER="$sock"
  local ppd=lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd
  lpadmin -p PDF -v "tavenly-pdf:$(pdf_out)" -E -m "$ppd" 2> >(grep -v "drivers are deprecated" >&2)
  lpadmin -p FILE -v "tavenly-pdf:$rig/file-out.prn" -E -m "$ppd" 2> >(grep -v "drivers are deprecated" >&2)
  lpadmin -p PAUSABLE -v "tavenly-pdf:$rig/pausable-out.prn" -E -m "$ppd" 2> >(grep -v "drivers are deprecated" >&2)
  lpadmin -d PDF
}

start() {
  if running && ready; then
    print_env
    return 0
  fi
  write_config "${out_arg:-$rig/pdf-out}"
  rm -f "$sock"
  cupsd -f -c "$rig/etc/cupsd.conf" -s "$rig/etc/cups-files.conf" >"$rig/log/cupsd.out" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 1 100); do
    ready && break
    running || { cat "$rig/log/cupsd.out" "$rig/log/error_log" 2>/dev/null >&2; echo "cups-rig: cupsd exited" >&2; exit 1; }
    sleep 0.1
  done
  ready || { echo "cups-rig: scheduler did not answer" >&2; exit 1; }
  add_queues
  print_env
}

stop() {
  if running; then
    local pid
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|env [DIR]" >&2; exit 2 ;;
esac
