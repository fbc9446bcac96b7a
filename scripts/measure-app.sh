#!/usr/bin/env bash
# Builds in Release and measures the configuration utility: start to first
# window against a minimal Qt program, and CPU use of the idle connected
# utility (default 60 s; pass another number of seconds as the argument).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/bench}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target AppStartupMeasure

if [ -n "${DISPLAY:-}" ]; then
  "$BUILD_DIR/bench/AppStartupMeasure" "$@"
else
  echo "measure-app: no DISPLAY; measuring under Xvfb"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$BUILD_DIR/bench/AppStartupMeasure" "$@"
fi
