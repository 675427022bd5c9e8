#!/usr/bin/python3
"""Independent decoder of time-correction request payloads.

usage: timecorr_payload.py request PAYLOAD_FILE XML_FILE
    PAYLOAD_FILE holds the framework base-64 text of the zlib-compressed archive, XML_FILE the
    archive text it must decode to. Checks the zlib header (78 DA) and the text byte for byte.
usage: timecorr_payload.py body BODY_FILE PAYLOAD_FILE NAME
    BODY_FILE holds a form body; its parameter NAME must equal the payload, parsed by urllib.
Exit status 0 when everything matches."""
import sys
import urllib.parse
import zlib

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def framework_b64decode(text: str) -> bytes:
    size_text, _, rest = text.partition(".")
    size = int(size_text)
    values = [max(ALPHABET.find(ch), 0) for ch in rest if "+" <= ch <= "z"]
    values += [0] * (-len(values) % 4)
    out = bytearray()
    # Bits are taken from the least significant end: four characters make three bytes.
    for i in range(0, len(values), 4):
        v = values[i] | values[i + 1] << 6 | values[i + 2] << 12 | values[i + 3] << 18
        out += bytes((v & 255, (v >> 8) & 255, (v >> 16) & 255))
    out = out[:size]
    return bytes(out) + bytes(size - len(out))


def framework_b64encode(data: bytes) -> str:
    chars = []
    padded = data + bytes(-len(data) % 3)
    for i in range(0, len(padded), 3):
        v = padded[i] | padded[i + 1] << 8 | padded[i + 2] << 16
        chars += (ALPHABET[v & 63], ALPHABET[(v >> 6) & 63], ALPHABET[(v >> 12) & 63], ALPHABET[v >> 18])
    return f"{len(data)}." + "".join(chars[:(len(data) * 8 + 5) // 6])


def main() -> int:
    if sys.argv[1] == "request":
        payload = open(sys.argv[2]).read()
        expected = open(sys.argv[3], "rb").read()
        compressed = framework_b64decode(payload)
        if compressed[:2] != b"\x78\xda":
            print("zlib header is", compressed[:2].hex())
            return 1
        text = zlib.decompress(compressed)
        if text != expected:
            print("decoded text differs:\n" + text.decode(errors="replace"))
            return 1
        if framework_b64encode(b"abc") != "3.gI1X" or framework_b64encode(b"") != "0.":
            print("reference encoder disagrees with the examples")
            return 1
        print("ok")
        return 0
    if sys.argv[1] == "body":
        body = open(sys.argv[2]).read()
        payload = open(sys.argv[3]).read()
        fields = urllib.parse.parse_qs(body, keep_blank_values=True, strict_parsing=True)
        if fields.get(sys.argv[4]) != [payload]:
            print("form field differs:", {k: v[0][:40] for k, v in fields.items()})
            return 1
        print("ok")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
