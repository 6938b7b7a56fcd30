#!/usr/bin/env bash
# Runs the controller simulator for the demo: listens on 127.0.0.1:7715 and serves a
# memory image of a few thousand events (January to April 2026). Stays in the
# foreground until it is killed; it replaces this shell, so the caller's PID is its PID.
#   tools/start_demo_controller.sh FOLDER
# FOLDER receives controller_sim.log (what the simulator received) and
# controller_memory.bin (the memory image it serves).
set -euo pipefail
FOLDER=${1:?"usage: $0 FOLDER"}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SIM=${MOVREL_CONTROLLER_SIM:-$ROOT/build/tools/controller_sim}
if [ ! -x "$SIM" ]; then
  echo "The controller simulator is not built: $SIM (run cmake --build build)" >&2
  exit 1
fi
mkdir -p "$FOLDER"
exec "$SIM" --listen 127.0.0.1 --generate demo \
  --write-image "$FOLDER/controller_memory.bin" \
  --log "$FOLDER/controller_sim.log" \
  --max-seconds 86400
