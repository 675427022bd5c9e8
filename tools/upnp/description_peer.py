#!/usr/bin/python3
"""HTTP peer for the discovery tests: a device's web server with its description and icons, as a
well-behaved device serves them and as a faulty or hostile one does.

  description_peer.py <address> <port> <seconds> <version-1 namespace> <version-2 namespace>

Paths (HTTP/1.0, one thread a request):
  /desc/<name>.xml?version=V&port=P&icons=A,B,...&repeat=N
        a description of the device "<name>" listing the icon URLs A, B, ... (image/png, 48x48),
        the whole list N times (default once);
        version 2: an x_port element with P in the version-2 namespace; version 1: an
        X_Features element "HalvoIO-P" in the version-1 (network module) namespace
  /icon/ok/<n>.png      an image of n bytes, with its Content-Length
  /icon/nolen/<n>.png   an image of n bytes without Content-Length, ended by closing
  /icon/stall.png       reads the request and never answers (until the client closes)
  anything else         404
Prints "listening" once it accepts and "GET <path>" for every request, each line flushed.
Ends by itself after <seconds>."""
import select
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

address, port, seconds, v1_namespace, v2_namespace = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
deadline = time.monotonic() + seconds


def say(*words):
    print(*words, flush=True)


def description(name, version, service_port, icons):
    icon_list = "".join("<icon><mimetype>image/png</mimetype><width>48</width><height>48</height><url>%s</url></icon>"
                        % url for url in icons)
    if version == 1:
        marker = "<nm:X_Features xmlns:nm=\"%s\">HalvoIO-%d</nm:X_Features>" % (v1_namespace, service_port)
    else:
        marker = "<hv:x_port xmlns:hv=\"%s\">%d</hv:x_port>" % (v2_namespace, service_port)
    return ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
            "<deviceType>urn:schemas-upnp-org:device:Basic:1</deviceType><friendlyName>%s</friendlyName>"
            "<manufacturer>Peer</manufacturer><modelName>P1</modelName><iconList>%s</iconList>%s</device></root>"
            % (name, icon_list, marker)).encode()


def image(size):
    head = b"\x89PNG"[:size]
    return head + bytes(i % 251 for i in range(size - len(head)))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_body(self, body, content_type, with_length=True):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if with_length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stall(self):
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable and not self.connection.recv(4096):
                return  # the client gave up

    def do_GET(self):
        say("GET", self.path)
        url = urllib.parse.urlparse(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = url.path.split("/")
        try:
            if url.path.startswith("/desc/"):
                icons = [i for i in query.get("icons", "").split(",") if i] * int(query.get("repeat", "1"))
                body = description(parts[2].rsplit(".", 1)[0], int(query.get("version", "2")),
                                   int(query.get("port", "50051")), icons)
                self.send_body(body, "text/xml")
            elif url.path.startswith("/icon/ok/") or url.path.startswith("/icon/nolen/"):
                self.send_body(image(int(parts[3].split(".")[0])), "image/png", parts[2] == "ok")
            elif url.path == "/icon/stall.png":
                self.stall()
            else:
                self.send_error(404)
        except OSError:
            pass  # the client went away


server = ThreadingHTTPServer((address, port), Handler)
server.daemon_threads = True
server.timeout = 0.2
say("listening")
while time.monotonic() < deadline:
    server.handle_request()
