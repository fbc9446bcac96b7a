#!/usr/bin/env bash
# Installs what is needed, builds the configuration utility and runs it.
# When nothing listens on the tracking service's port ([::1]:30322) the
# stand-in service is started for the session and stopped again on exit.
# Without a DISPLAY the utility runs under a virtual X server (Xvfb).
# Arguments are passed to the utility, e.g. scripts/run.sh -n
# With -f FILE the utility flashes FILE onto the headset that attaches and
# exits; the exit status says whether the update completed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build/run}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target TavrinConfigUtility TavServiceStandIn

UTILITY="$BUILD_DIR/ConfigUtility/TavrinConfigUtility"
STANDIN="$BUILD_DIR/Tools/ServiceStandIn/TavServiceStandIn"
PORT=30322

service_listening() {
  (exec 3<>"/dev/tcp/::1/$PORT") 2>/dev/null
}

STANDIN_PID=""
STANDIN_LOG=""
cleanup() {
  if [ -n "$STANDIN_PID" ] && kill -0 "$STANDIN_PID" 2>/dev/null; then
    echo "run: stopping the stand-in service"
    kill "$STANDIN_PID" 2>/dev/null || true
    wait "$STANDIN_PID" 2>/dev/null || true
  fi
  [ -n "$STANDIN_LOG" ] && rm -f "$STANDIN_LOG"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if service_listening; then
  echo "run: a tracking service is listening on [::1]:$PORT; using it"
else
  echo "run: no tracking service on [::1]:$PORT; starting the stand-in service"
  STANDIN_LOG=$(mktemp)
  "$STANDIN" --port "$PORT" --quiet >"$STANDIN_LOG" 2>&1 &
  STANDIN_PID=$!
  for _ in $(seq 1 100); do
    if grep -q "Listening on" "$STANDIN_LOG" 2>/dev/null; then break; fi
    if ! kill -0 "$STANDIN_PID" 2>/dev/null; then
      echo "run: the stand-in service did not start:" >&2
      cat "$STANDIN_LOG" >&2
      exit 1
    fi
    sleep 0.1
  done
fi

firmware=""
for ((i = 1; i <= $#; i++)); do
  case "${!i}" in
    -f|--firmwarePath) j=$((i + 1)); firmware="${!j:-}" ;;
  esac
done
if [ -n "$firmware" ]; then
  echo "run: firmware mode: flashing '$firmware' once a headset attaches"
  if [ ! -f "$firmware" ]; then
    echo "run: note: '$firmware' is not a file here (the utility resolves it from $(pwd))"
  fi
fi

status=0
if [ -n "${DISPLAY:-}" ]; then
  "$UTILITY" "$@" || status=$?
else
  echo "run: no DISPLAY; running the utility under Xvfb (a virtual screen, nothing is shown)"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$UTILITY" "$@" || status=$?
fi
if [ -n "$firmware" ]; then
  if [ "$status" -eq 0 ]; then
    echo "run: the firmware update completed; restart the utility"
  else
    echo "run: the firmware update did not complete (exit status $status); see the [VornConfigUtil:CommandLine] lines above" >&2
  fi
fi
exit "$status"
