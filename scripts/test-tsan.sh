#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test under it. Reports inside
# the system libraries that are not built with it (Qt, glib, Mesa) are
# suppressed by tests/tsan.supp; anything else fails the test that shows it.
# First a canary race of ours beneath Qt's frames must still be reported.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAV_TSAN=ON -DTAV_SANITIZE=OFF -DTAV_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# halt_on_error: a report ends the test program, so ctest names the test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0}

# The suppressions must not hide our own races: the canary's slots race with
# a worker thread, once called by a timer and once as a posted event. Its
# report goes to stderr whatever log_path says.
for mode in timer:WriteValueOnTimer queued:WriteBufferQueued; do
  slot=TsanCanarySlots::${mode#*:}
  mode=${mode%%:*}
  canary_out=$(TSAN_OPTIONS="$TSAN_OPTIONS:log_path=stderr" "$BUILD_DIR/tests/tsan/TavTsanCanary" "$mode" 2>&1) && canary_rc=0 || canary_rc=$?
  if [ "$canary_rc" -eq 0 ] || ! grep -q 'WARNING: ThreadSanitizer: data race' <<<"$canary_out" ||
     ! grep -qF "$slot" <<<"$canary_out"; then
    printf '%s\n' "$canary_out" >&2
    echo "test-tsan: the canary's race in $slot was not reported: tests/tsan.supp hides races in our code" >&2
    exit 1
  fi
done
echo "test-tsan: the canary's races (timer, queued) are reported"

# Tests that need a display share one Xvfb; -noreset keeps output properties between clients.
xvfb-run -a -s "-noreset -screen 0 1920x1080x24" \
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 600 "$@"
