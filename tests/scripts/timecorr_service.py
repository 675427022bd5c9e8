#!/usr/bin/python3
"""A stand-in time-correction service on 127.0.0.1 for the tests, written independently of the
program's codec (Python's zlib, ElementTree, urllib and a base-64 coder of its own).

usage: timecorr_service.py CAPTURE_DIR
Prints the port it listens on, then serves until killed. Each request body is written to
CAPTURE_DIR/body.txt. Paths:
  /ok            success: one record per channel, for every desired rate a FIR of
                 round(rate * filterLengthMs / 1000) taps, value k = 0.001 * (channel + 1) * (k % 7)
                 plus a FIR for 22050 Hz nobody asked for
  /short         as /ok with one record too few
  /htb/NAME      failure "ERROR;HTB:NAME"
  /redirect/N    N redirects (307), then /ok
  /bigheader     a Content-Length of 10^12 and a few bytes
  /bomb          success whose payload inflates to 400 MiB of blanks
  /hostile/NAME  the bytes of the hostile-input fixture NAME as the body
  /status/CODE   HTTP status CODE with the body "OK;"
  /stall         never answers
"""
import http.server
import os
import socketserver
import struct
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from timecorr_payload import framework_b64decode, framework_b64encode  # noqa: E402

HOSTILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tunvik_GUI/src/utils/fixtures/hostile")
CAPTURE = sys.argv[1] if len(sys.argv) > 1 else "."
HEADER = ('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<!DOCTYPE boost_serialization>\n'
          '<boost_serialization signature="serialization::archive" version="13">\n')


def std_b64(data: bytes) -> str:
    import base64
    text = base64.b64encode(data).decode()
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def reply_xml(records) -> str:
    """records: list of {rate: [floats]}, written as the reply tree with the archive's layout."""
    out = [HEADER, '<Data class_id="0" tracking_level="0" version="0">\n',
           f"\t<count>{len(records)}</count>\n\t<item_version>0</item_version>\n"]
    first_record = first_map = first_item = first_vec = True
    for firs in records:
        attrs = ' class_id="1" tracking_level="0" version="0"' if first_record else ""
        first_record = False
        out.append(f"\t<item{attrs}>\n")
        attrs = ' class_id="2" tracking_level="0" version="0"' if first_map else ""
        first_map = False
        out.append(f"\t\t<timeCorrFilterMap{attrs}>\n\t\t\t<count>{len(firs)}</count>\n"
                   "\t\t\t<item_version>0</item_version>\n")
        for rate in sorted(firs):
            attrs = ' class_id="3" tracking_level="0" version="0"' if first_item else ""
            first_item = False
            out.append(f"\t\t\t<item{attrs}>\n\t\t\t\t<first>{rate}</first>\n")
            attrs = ' class_id="4" tracking_level="0" version="0"' if first_vec else ""
            first_vec = False
            values = firs[rate]
            block = std_b64(struct.pack(f"<{len(values)}f", *values))
            out.append(f"\t\t\t\t<second{attrs}>\n\t\t\t\t\t<size>{len(values)}</size>\n{block}\n"
                       "\t\t\t\t</second>\n\t\t\t</item>\n")
        out.append("\t\t</timeCorrFilterMap>\n\t</item>\n")
    out.append("</Data>\n</boost_serialization>\n\n")
    return "".join(out)


def compute(payload: str):
    text = zlib.decompress(framework_b64decode(payload))
    root = ET.fromstring(text)
    data = root.find("Data")
    records = []
    for channel, item in enumerate(data.findall("item")):
        rates = [int(r.text) for r in item.find("desiredSampleRates").findall("item")]
        length_ms = float(item.find("filterLengthMs").text)
        firs = {}
        for rate in rates:
            taps = int(rate * length_ms / 1000 + 0.5)
            firs[rate] = [0.001 * (channel + 1) * (k % 7) for k in range(taps)]
        firs[22050] = [1.0, 2.0, 3.0]
        records.append(firs)
    return records


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, text: str):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        with open(f"{CAPTURE}/body.txt", "w") as f:
            f.write(body)
        path = self.path
        if path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            self.send_response(307)
            self.send_header("Location", f"/redirect/{n - 1}" if n > 1 else "/ok")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if path.startswith("/htb/"):
            self.send_text("ERROR;HTB:" + path[5:])
            return
        if path.startswith("/hostile/"):
            # A file of the hostile-input fixtures, its bytes as they are.
            name = os.path.basename(path[len("/hostile/"):])
            with open(os.path.join(HOSTILE, name), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if path.startswith("/status/"):
            data = b"OK;"
            self.send_response(int(path[len("/status/"):]))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if path == "/stall":
            # Never answers; the client must give up or be cancelled.
            time.sleep(3600)
            return
        if path == "/bigheader":
            self.send_response(200)
            self.send_header("Content-Length", str(10 ** 12))
            self.end_headers()
            self.wfile.write(b"OK;" + b"A" * 1000)
            self.close_connection = True
            return
        if path == "/bomb":
            z = zlib.compressobj(9)
            parts = [z.compress(HEADER.encode() + b'<Data class_id="0" tracking_level="0" version="0">\n')]
            chunk = b" " * (1 << 20)
            for _ in range(400):
                parts.append(z.compress(chunk))
            parts.append(z.flush())
            self.send_text("OK;" + framework_b64encode(b"".join(parts)))
            return
        fields = urllib.parse.parse_qs(body)
        records = compute(fields["data"][0])
        if path == "/short":
            records = records[:-1]
        self.send_text(" OK;" + framework_b64encode(zlib.compress(reply_xml(records).encode(), 9)) + "\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
