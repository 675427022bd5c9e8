#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#   bash scripts/run.sh [program arguments]
# On a machine without a display it says so and stops; under Xvfb (xvfb-run) it runs there.
# The program searches the local network for processors when it starts: it runs in a network
# namespace of its own that holds only loopback (scripts/private-network.sh), unless
# HALVO_HOST_NETWORK=1 lets it reach the processors of this machine's network.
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
if [ "${HALVO_HOST_NETWORK:-}" = 1 ]; then
  exec build/src/tunvik_GUI/src/controller/tunvik "$@"
fi
source scripts/private-network.sh
exec_in_private_network build/src/tunvik_GUI/src/controller/tunvik "$@"
