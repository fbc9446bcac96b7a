#!/usr/bin/env bash
# Builds the benchmarks in Release in their own folder and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=ON
JOBS=${JOBS:-$(nproc)}
cmake --build "$BUILD_DIR" -j "$JOBS"

# Every program runs even when one fails; the script then fails.
run_all='failed=0
for b in "$0"/bench/*Bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || { echo "== $(basename "$b") failed"; failed=1; }
done
exit $failed'
# The GL benchmarks need an X display: without one, a private Xvfb.
if [ -n "${DISPLAY:-}" ]; then
  bash -c "$run_all" "$BUILD_DIR" "$@"
else
  xvfb-run -a -s "-noreset -screen 0 1920x1080x24" bash -c "$run_all" "$BUILD_DIR" "$@"
fi
