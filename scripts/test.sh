#!/usr/bin/env bash
# Installs, builds, starts the private CUPS rig, runs every test label (and the sanitizer build
# for unit and integration), stops the rig. Exits non-zero when anything fails.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

step() { printf '\n== %s\n' "$*"; }
failures=()
run() {
  local name=$1
  shift
  step "$name"
  "$@" || failures+=("$name")
}

step "install dependencies"
scripts/install-deps.sh || exit 1

run "format check" scripts/check-format.sh
run "windows compile check" scripts/check-windows.sh

step "build"
scripts/build.sh build || exit 1
step "sanitizer build"
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVENLY_SANITIZE=ON -DTAVENLY_BUILD_BENCH=OFF || exit 1

rig=$(mktemp -d /tmp/tavenly-test-rig.XXXXXX)
trap 'scripts/cups-rig.sh stop "$rig" >/dev/null 2>&1; rm -rf "$rig"' EXIT
step "start the CUPS rig"
rig_env=$(scripts/cups-rig.sh start "$rig") || exit 1
echo "$rig_env"
while IFS= read -r line; do export "${line?}"; done <<<"$rig_env"

# Tests must never write into a real user's data folder.
export ProgramData="$rig/programdata"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run "tests (unit, integration, e2e)" ctest --test-dir build --output-on-failure -L 'unit|integration|e2e'
run "sanitizer tests (unit, integration)" ctest --test-dir build-asan --output-on-failure -L 'unit|integration'

# Front end: Vitest on its logic; the build has installed its locked packages.
run "front-end tests" npm --prefix frontend test --silent

step "summary"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "all checks passed"
