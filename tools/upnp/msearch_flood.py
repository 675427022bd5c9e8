#!/usr/bin/python3
"""Load for the SSDP responder benchmark: sends <count> M-SEARCH requests for <target> to
<address>:1900 at <rate> per second from one socket and counts the answers that come back
within one second of the last send. Prints "sent <n> answered <m>"."""
import socket
import sys
import time

address, target, count, rate = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
request = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: "
           + target + "\r\n\r\n").encode()
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(("127.0.0.1", 0))
sock.setblocking(False)
answered = 0


def drain():
    global answered
    while True:
        try:
            sock.recv(4096)
            answered += 1
        except BlockingIOError:
            return


start = time.monotonic()
for i in range(count):
    while time.monotonic() < start + i / rate:
        drain()
    sock.sendto(request, (address, 1900))
end = time.monotonic() + 1.0
while time.monotonic() < end and answered < count:
    drain()
print("sent", count, "answered", answered, flush=True)
