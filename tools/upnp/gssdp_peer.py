#!/usr/bin/python3
"""SSDP peer for the discovery tests, on GSSDP (gir1.2-gssdp-1.6 through python3-gi).

  gssdp_peer.py browse <interface> <target> <seconds>
      prints "available <usn> <location>" and "unavailable <usn>" lines as it sees them
  gssdp_peer.py announce <interface> <target> <usn> <location> <seconds>
      announces one resource (and answers searches for it) until the time is up

Runs inside the network namespace that the test made; ends by itself after <seconds>."""
import signal
import sys

import warnings

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def say(*words):
    print(*words, flush=True)


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    mode, interface = sys.argv[1], sys.argv[2]
    client = GSSDP.Client.new(interface)
    loop = GLib.MainLoop()
    keep = []
    if mode == "browse":
        target, seconds = sys.argv[3], int(sys.argv[4])
        browser = GSSDP.ResourceBrowser.new(client, target)
        browser.connect("resource-available", lambda _b, usn, locations: say("available", usn, *locations))
        browser.connect("resource-unavailable", lambda _b, usn: say("unavailable", usn))
        browser.set_active(True)
        keep.append(browser)
    elif mode == "announce":
        target, usn, location, seconds = sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
        group = GSSDP.ResourceGroup.new(client)
        group.add_resource_simple(target, usn, location)
        group.set_available(True)
        keep.append(group)
    else:
        raise SystemExit("unknown mode " + mode)
    say("ready")
    GLib.timeout_add_seconds(seconds, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
