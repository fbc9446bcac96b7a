#!/usr/bin/env bash
# Installs what is needed, builds with the sanitizers on and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/test}
JOBS=${JOBS:-$(nproc)}

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAV_SANITIZE=ON -DTAV_BUILD_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"

# intercept_tls_get_addr=0: the sanitizer runtime of GCC up to 13 (LLVM up to
# 16) takes a dynamic TLS block that starts at one particular page offset for
# an old glibc layout and reads a bogus address and length before it; Mesa's
# driver uses dynamic TLS, so GL test processes crashed at random in
# LeakSanitizer's exit-time check ("Tracer caught signal 11"). Leaks are still
# reported. Drop it once the toolchain's runtime has the fix.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Mesa's software GL renders on the calling thread: otherwise every GL test
# process starts its own worker threads, which oversubscribe the cores under -j.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
# Every benchmark program must still compile: built in Release, as
# scripts/bench.sh builds them (in the same folder), but not run here.
BENCH_DIR=${BENCH_DIR:-build/bench}
cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=ON >/dev/null
cmake --build "$BENCH_DIR" -j "$JOBS" --target benchmarks

# The fuzz targets need clang: build them and replay their seed corpus once.
FUZZ_DIR=${FUZZ_DIR:-build/fuzz}
cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTAV_FUZZ=ON -DTAV_SANITIZE=ON -DTAV_BUILD_APP=OFF >/dev/null
cmake --build "$FUZZ_DIR" -j "$JOBS" --target fuzzers
ctest --test-dir "$FUZZ_DIR" -R 'Fuzz(er)?\.?(Corpus|Smoke)$' --output-on-failure

# Machine-wide objects of the suite's own names: tracking segments of
# stand-ins no longer running, and Qt's key files of the tests' own keys.
suite_objects() {
  local f name pid
  for f in /dev/shm/TavStandIn*; do
    [ -e "$f" ] || continue
    name=${f##*/}
    pid=$(sed -n 's/^TavStandIn_\([0-9][0-9]*\)_.*/\1/p' <<<"$name")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then continue; fi
    echo "$f"
  done
  ls -d "${TMPDIR:-/tmp}"/qipc_*TavTest* 2>/dev/null || true
}
objects_before=$(suite_objects | sort)

# Tests that need a display share one Xvfb; -noreset keeps output properties between clients.
status=0
xvfb-run -a -s "-noreset -screen 0 1920x1080x24" \
  ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure "$@" || status=$?

# The suite leaves nothing machine-wide behind; what it did is listed, not removed.
left=$(comm -13 <(echo "$objects_before") <(suite_objects | sort) | sed '/^$/d')
if [ -n "$left" ]; then
  echo "test run: left behind:" >&2
  echo "$left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
