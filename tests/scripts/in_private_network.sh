#!/usr/bin/env bash
# Runs a command (a test executable and its arguments) in a network namespace of its own that
# holds only a loopback interface, so that nothing the program under test sends at start-up or
# in its scans (SSDP searches, plug-and-play broadcasts) leaves this machine. ctest starts every
# road test through it, so each runs in a namespace of its own. Where no namespace can be made,
# the command runs as it is, and the tests that need one see that and skip.
set -euo pipefail
if [ -z "${HALVO_PRIVATE_NETWORK:-}" ] && command -v unshare >/dev/null; then
  userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  if unshare "${userns[@]}" --net true 2>/dev/null; then
    source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/private-network.sh"
    exec_in_private_network "$@"
  fi
fi
exec "$@"
