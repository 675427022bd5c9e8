# Sourced by the scripts that start the whole program. The program looks for processors on the
# network when it starts (an SSDP search and plug-and-play discovery); started through
# exec_in_private_network it runs in a network namespace of its own that holds only a loopback
# interface, so nothing it sends leaves this machine.
#
#   exec_in_private_network COMMAND ARGS...
#     Replaces the shell by COMMAND in a new network namespace (a user namespace as well when not
#     root) with loopback up; with HALVO_PRIVATE_NETWORK set (already inside one) just by
#     COMMAND. X displays are reached through their socket files, which a network namespace
#     does not hide; a display over TCP (DISPLAY=host:N, as ssh's X forwarding gives) cannot be
#     reached from inside.
exec_in_private_network() {
  if [ -n "${HALVO_PRIVATE_NETWORK:-}" ]; then
    exec "$@"
  fi
  command -v unshare >/dev/null || { echo "unshare (util-linux) is missing" >&2; exit 1; }
  local userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  HALVO_PRIVATE_NETWORK=1 exec unshare "${userns[@]}" --net -- \
    bash -c 'ip link set lo up || exit 1; exec "$@"' bash "$@"
}
