#!/usr/bin/env bash
# Installs what is missing, builds, and opens the program.
#   ./run.sh                       open the window on this display
#   ./run.sh --screenshot FILE     run under Xvfb and save a screenshot of the screen to FILE
#   ./run.sh --variant six         run movrel (six-byte keys) instead of movrel_8b
#   ./run.sh --screenshot FILE --demo-load   also load the downloaded period into the demo database
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

SCREENSHOT=""
PROGRAM=movrel_8b
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) SCREENSHOT=${2:?"--screenshot needs a file name"}; shift 2 ;;
    --demo-load) export MOVREL_DEMO_LOAD=1; shift ;;
    --variant) case "${2:-}" in six) PROGRAM=movrel ;; eight) PROGRAM=movrel_8b ;; *) echo "--variant six|eight" >&2; exit 2 ;; esac; shift 2 ;;
    *) echo "Unknown option: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$SCREENSHOT" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to open the window on (DISPLAY is not set)." >&2
  echo "Run it from a desktop session, or use: ./run.sh --screenshot FILE" >&2
  exit 1
fi

scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build

# The program keeps settings.ini and its database beside the program file: run a copy in
# a folder of its own so the build tree stays clean.
DEMO=$ROOT/out/demo
mkdir -p "$DEMO"
# The window program holds no capability: its plain copy drops any it was given by hand.
cp -f "build/$PROGRAM" "$DEMO/$PROGRAM"
# MacMode sends through movrel-rawsend beside the program; it alone gets CAP_NET_RAW (the
# window program never does). A copy that is already up to date keeps its capability.
HELPER=$DEMO/movrel-rawsend
if ! cmp -s build/movrel-rawsend "$HELPER"; then
  cp -f build/movrel-rawsend "$HELPER"
fi
if ! getcap "$HELPER" 2>/dev/null | grep -q cap_net_raw; then
  if [ "$(id -u)" -eq 0 ]; then
    setcap cap_net_raw+ep "$HELPER" || echo "Could not set cap_net_raw on $HELPER: MacMode will not open the interface." >&2
  elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo setcap cap_net_raw+ep "$HELPER" || echo "Could not set cap_net_raw on $HELPER: MacMode will not open the interface." >&2
  else
    echo "MacMode needs: sudo setcap cap_net_raw+ep $HELPER" >&2
  fi
fi
if [ -x tools/prepare_demo.sh ]; then
  tools/prepare_demo.sh "$DEMO"
fi

PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -x tools/start_demo_controller.sh ]; then
  tools/start_demo_controller.sh "$DEMO" &
  PIDS+=($!)
fi

if [ -n "$SCREENSHOT" ]; then
  NUM=$(( 90 + RANDOM % 100 ))
  DISP=:$NUM
  Xvfb "$DISP" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB=$!
  PIDS+=($XVFB)
  # The server is up when its socket is there; it ends at once when the display is taken.
  for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X$NUM" ] && kill -0 "$XVFB" 2>/dev/null && break
    kill -0 "$XVFB" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "$XVFB" 2>/dev/null || [ ! -S "/tmp/.X11-unix/X$NUM" ]; then
    echo "Xvfb did not start on display $DISP (is that display taken?)." >&2
    exit 1
  fi
  DISPLAY=$DISP QT_QPA_PLATFORM=xcb "$DEMO/$PROGRAM" &
  APP=$!
  PIDS+=($APP)
  if [ -x tools/demo_actions.sh ]; then
    DISPLAY=$DISP tools/demo_actions.sh "$APP"
  else
    sleep 3
  fi
  DISPLAY=$DISP import -window root "$SCREENSHOT"
  echo "Screenshot saved to $SCREENSHOT"
  exit 0
fi

"$DEMO/$PROGRAM"
