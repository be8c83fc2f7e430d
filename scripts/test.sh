#!/usr/bin/env bash
# Installs, runs the fast checks (format, front-end tests), builds, starts the private CUPS rig,
# runs every test label, the README's run command end to end, and the sanitizer builds
# (AddressSanitizer and ThreadSanitizer) of the unit and integration labels; stops the rig.
# Prints each phase's time. Exits non-zero when anything fails. TAVENLY_TEST_JOBS sets how many
# tests run at once (2).
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

started_all=$SECONDS
phase_start=$SECONDS
phase_name=""
times=()
end_phase() {
  [ -n "$phase_name" ] && times+=("$(printf '%5ds  %s' $((SECONDS - phase_start)) "$phase_name")")
  phase_name=""
}
step() {
  end_phase
  phase_name=$*
  phase_start=$SECONDS
  printf '\n== %s\n' "$*"
}
failures=()
run() {
  local name=$1
  shift
  step "$name"
  "$@" || failures+=("$name")
}
summary() {
  end_phase
  printf '\n== phase times\n'
  printf '%s\n' "${times[@]}"
  printf '%5ds  total\n' $((SECONDS - started_all))
}

step "install dependencies"
scripts/install-deps.sh --all || exit 1

# Fast checks first: a formatting slip or a front-end fault shows in a minute.
run "format check" scripts/check-format.sh
step "front-end packages"
{ cmake -DFRONTEND="$here/frontend" -DNPM="$(command -v npm)" -DINSTALL_ONLY=ON -P cmake/BuildFrontend.cmake &&
  npm --prefix clients/js ci --no-audit --no-fund --loglevel=error; } || { summary; exit 1; }
run "front-end tests (Vitest)" npm --prefix frontend test --silent

# Warnings are errors here, as in CI; a user's own build only warns.
step "build"
scripts/build.sh build -DTAVENLY_WERROR=ON -DTAVENLY_BUILD_TESTS=ON || { summary; exit 1; }
# The sanitizer builds run only the unit and integration labels: they build those test binaries
# and the program, without the desktop shell, with line tables only and little optimisation
# (what is compiled three times should compile fast; the reports keep their file and line).
sanitizer_targets="brenn-tavenly $(cd tests && for d in unit/*/ integration/*/; do d=${d%/}; printf '%s ' "${d/\//_}"; done)"
step "address sanitizer build"
TAVENLY_BUILD_TARGETS=$sanitizer_targets scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" -DTAVENLY_SANITIZE=address -DTAVENLY_WERROR=ON -DTAVENLY_BUILD_BENCH=OFF \
  -DTAVENLY_DESKTOP=OFF || { summary; exit 1; }
step "thread sanitizer build"
TAVENLY_BUILD_TARGETS=$sanitizer_targets scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTAVENLY_SANITIZE=thread -DTAVENLY_WERROR=ON \
  -DTAVENLY_BUILD_BENCH=OFF -DTAVENLY_DESKTOP=OFF || { summary; exit 1; }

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
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp"

# Two at a time: tests that share the rig's queues hold the cups_rig lock (tests/CMakeLists.txt).
jobs=${TAVENLY_TEST_JOBS:-2}
run "tests (unit, integration, e2e)" ctest --test-dir build -j "$jobs" --output-on-failure \
  -L 'unit|integration|e2e' -E '^e2e_run_command$'
# Shown in full: its output has the program's ready line.
run "run command end to end (scripts/run.sh, fresh home, no scheduler)" \
  ctest --test-dir build --output-on-failure -V -R '^e2e_run_command$'
run "Linux package (.deb: build, install, print, remove)" scripts/test-deb.sh
# The front end in headless Chromium against the real program on the rig; screenshots of
# every view go to build/screenshots/.
run "browser tests (gui)" ctest --test-dir build --output-on-failure -L gui -R '^gui_browser$'
run "address sanitizer tests (unit, integration)" ctest --test-dir build-asan -j "$jobs" --output-on-failure \
  -L 'unit|integration'
run "thread sanitizer tests (unit, integration)" ctest --test-dir build-tsan -j "$jobs" --output-on-failure \
  -L 'unit|integration'

# Desktop windows on a virtual display, when the desktop shell was built (GTK and WebKitGTK found).
if ctest --test-dir build -N -L gui -R '^gui_desktop' | grep -q 'gui_desktop'; then
  run "desktop GUI tests (Xvfb, WebKitWebDriver)" xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build --output-on-failure -L gui -R '^gui_desktop'
fi
run "windows program (MinGW build, tests under Wine)" scripts/test-windows.sh

summary
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "all checks passed"
