#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs every test under it. Reports inside
# the system libraries that are not built with it (Qt, glib, Mesa) are
# suppressed by tests/tsan.supp; anything else fails the test that shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/tsan}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAV_TSAN=ON -DTAV_SANITIZE=OFF -DTAV_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# halt_on_error: a report ends the test program, so ctest names the test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0}

# Tests that need a display share one Xvfb; -noreset keeps output properties between clients.
xvfb-run -a -s "-noreset -screen 0 1920x1080x24" \
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure --timeout 600 "$@"
