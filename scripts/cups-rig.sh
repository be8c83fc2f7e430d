#!/usr/bin/env bash
# A private CUPS scheduler for tests and demos, run from a folder of its own. It never touches
# the system's queues or configuration, except the cups-pdf settings file named after the rig.
#
#   scripts/cups-rig.sh start [DIR]   start (or reuse) the rig; prints CUPS_SERVER=DIR/cups.sock
#   scripts/cups-rig.sh stop [DIR]    stop what start started, by its pid
#   scripts/cups-rig.sh env [DIR]     print the variables tests use
#
# Queues: PDF (cups-pdf, the default; output in DIR/pdf-out), FILE (PDF written to DIR/file-out.prn),
# PAUSABLE (like FILE, into DIR/pausable-out.prn; tests stop and resume it without disturbing
# tests that print on the others).
set -euo pipefail

cmd=${1:-}
rig=${2:-${TAVENLY_RIG_DIR:-/tmp/tavenly-cups-rig}}
mkdir -p "$rig"
rig=$(cd "$rig" && pwd)
# Filters run as the unprivileged lp user and must reach the spool inside the rig; a folder
# made by mktemp -d is 0700.
chmod 0755 "$rig"
sock="$rig/cups.sock"
pidfile="$rig/cupsd.pid"
# cups-pdf finds its settings by the name in the device URI: cups-pdf:/NAME -> cups-pdf-NAME.conf
pdfname="tavenly$(printf '%s' "$rig" | cksum | cut -d' ' -f1)"

running() { [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; }

ready() { CUPS_SERVER="$sock" lpstat -o >/dev/null 2>&1; }

print_env() {
  echo "CUPS_SERVER=$sock"
  echo "TAVENLY_RIG_DIR=$rig"
  echo "TAVENLY_RIG_PDF_OUT=$rig/pdf-out"
  echo "TAVENLY_RIG_FILE_OUT=$rig/file-out.prn"
}

write_config() {
  mkdir -p "$rig"/{etc,spool/tmp,cache,run,log,pdf-out}
  chmod 1777 "$rig/pdf-out" "$rig/spool/tmp"
  cp /etc/cups/raw.types /etc/cups/raw.convs "$rig/etc/" 2>/dev/null || true
  cat >"$rig/etc/cups-files.conf" <<CONF
SystemGroup root lpadmin
FileDevice Yes
ServerRoot $rig/etc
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
  cat >"/etc/cups/cups-pdf-$pdfname.conf" <<CONF
Out $rig/pdf-out
AnonDirName $rig/pdf-out
UserUMask 0022
Label 0
TitlePref 0
CONF
}

add_queues() {
  export CUPS_SERVER="$sock"
  lpadmin -p PDF -v "cups-pdf:/$pdfname" -E -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2> >(grep -v "drivers are deprecated" >&2)
  : >"$rig/file-out.prn"
  chmod 0666 "$rig/file-out.prn"
  lpadmin -p FILE -v "file://$rig/file-out.prn" -E -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd 2> >(grep -v "drivers are deprecated" >&2)
  : >"$rig/pausable-out.prn"
  chmod 0666 "$rig/pausable-out.prn"
  lpadmin -p PAUSABLE -v "file://$rig/pausable-out.prn" -E -m lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd 2> >(grep -v "drivers are deprecated" >&2)
  lpadmin -d PDF
}

start() {
  if running && ready; then
    print_env
    return 0
  fi
  write_config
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
  rm -f "$pidfile" "/etc/cups/cups-pdf-$pdfname.conf"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|env [DIR]" >&2; exit 2 ;;
esac
