#!/usr/bin/python3
"""Decodes the Base64 block of a float vector from a project archive with Python's base64 and
numpy ('<f4', little-endian IEEE single) and compares it bit for bit with the written values.

usage: archive_base64.py BLOCK_TEXT_FILE FLOATS_FILE
BLOCK_TEXT_FILE holds the block exactly as the archive wrote it (line feeds included);
FLOATS_FILE the expected values as raw little-endian float32. Exit status 0 when they match."""
import base64
import sys

import numpy as np


def main() -> int:
    block = open(sys.argv[1], "rb").read()
    expected = np.fromfile(sys.argv[2], dtype="<f4")
    # The block's lines are at most 76 characters (the padding may follow the last one).
    lines = block.split(b"\n")
    if any(len(line) > 78 for line in lines):
        print("line longer than 76 characters and padding")
        return 1
    data = base64.b64decode(b"".join(lines), validate=True)
    values = np.frombuffer(data, dtype="<f4")
    if values.shape != expected.shape:
        print(f"decoded {values.size} floats, expected {expected.size}")
        return 1
    if not np.array_equal(values.view("<u4"), expected.view("<u4")):
        print("values differ")
        return 1
    print(f"ok {values.size}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
