#!/usr/bin/env bash
# Plays the operator for the demo screenshot: switches the window to IpMode (the demo
# controller answers on 127.0.0.1), starts the download and waits until it has finished,
# leaving the window with the event count, the period and the load and export buttons.
#   DISPLAY=:N tools/demo_actions.sh APP_PID
# Control positions are those of app/tform1.ui (window client coordinates).
set -euo pipefail
APP=${1:?"usage: $0 APP_PID"}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
LOG=${MOVREL_DEMO_SIM_LOG:-$ROOT/out/demo/controller_sim.log}

command -v xdotool >/dev/null || { echo "xdotool is not installed" >&2; sleep 3; exit 0; }

# The program's main window (the one with the full caption).
WID=""
for _ in $(seq 1 100); do
  WID=$(xdotool search --all --pid "$APP" --onlyvisible --name "Movrel" 2>/dev/null | head -n 1 || true)
  [ -n "$WID" ] && break
  kill -0 "$APP" 2>/dev/null || { echo "the program has ended" >&2; exit 0; }
  sleep 0.1
done
if [ -z "$WID" ]; then
  echo "the program's window did not appear" >&2
  exit 0
fi
sleep 0.5

click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; sleep 0.3; }

# RadioButton2 "по IP-адресу": GroupBox3 (10,99) + (138,24), on its indicator.
click 155 132
# Button2 "Начать загрузку событий из контроллера": (10,327) 263x25.
before=0
[ -f "$LOG" ] && before=$(grep -ci 'read:0x2ffe' "$LOG" || true)
click 141 339

# The session asks for page 0x2FFE last; the event list is built right after its answer.
for _ in $(seq 1 600); do
  if [ -f "$LOG" ]; then
    now=$(grep -ci 'read:0x2ffe' "$LOG" || true)
    [ "${now:-0}" -gt "${before:-0}" ] && break
  fi
  kill -0 "$APP" 2>/dev/null || exit 0
  sleep 0.1
done
sleep 1.5

# With MOVREL_DEMO_LOAD=1 the downloaded period is loaded into the demo database too; the
# screenshot then shows the counters and the «Выполнено» box.
if [ "${MOVREL_DEMO_LOAD:-0}" = 1 ]; then
  # Button5 "Загрузить события за указанный интервал в БД": (10,511) 263x25.
  click 141 523
  for _ in $(seq 1 600); do
    xdotool search --all --pid "$APP" --onlyvisible --name "ЛУМЕР" >/dev/null 2>&1 && break
    kill -0 "$APP" 2>/dev/null || exit 0
    sleep 0.2
  done
  sleep 0.5
fi
