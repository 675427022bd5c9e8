#!/usr/bin/env bash
# Starts the built program on a private X display of the given size and in a network namespace
# of its own (scripts/private-network.sh), takes a picture of the whole screen once the window
# is up, and ends the program.
#   bash scripts/screenshot.sh [WIDTHxHEIGHT] [output.png]
# Default 1920x1080 into build/screenshots/main-window-1920x1080.png.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${HALVO_PRIVATE_NETWORK:-}" ]; then
  source scripts/private-network.sh
  exec_in_private_network bash "$(readlink -f "$0")" "$@"
fi
size=${1:-1920x1080}
out=${2:-build/screenshots/main-window-$size.png}
mkdir -p "$(dirname "$out")"
program=build/src/tunvik_GUI/src/controller/tunvik
[ -x "$program" ] || { echo "build the program first (bash scripts/run.sh or ninja -C build tunvik)" >&2; exit 1; }
xvfb-run -a -s "-screen 0 ${size}x24" bash -c '
  "$1" & pid=$!
  # Wait (bounded) until a window of the program is mapped, then let it paint.
  for _ in $(seq 1 100); do
    xwininfo -root -tree 2>/dev/null | grep -q "Tunvik" && break
    sleep 0.2
  done
  sleep 2
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' _ "$program" "$out"
echo "$out"
