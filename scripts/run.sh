#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#   bash scripts/run.sh [program arguments]
# On a machine without a display it says so and stops; under Xvfb (xvfb-run) it runs there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target tunvik

if [ -z "${DISPLAY:-}" ]; then
  echo "tunvik: no display (DISPLAY is not set): run it on a desktop, or as: xvfb-run -s \"-screen 0 1920x1080x24\" bash scripts/run.sh" >&2
  exit 1
fi
exec build/src/tunvik_GUI/src/controller/tunvik "$@"
