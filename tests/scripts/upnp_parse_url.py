"""Reference decisions for the description URL parser: the URL pattern matched whole with
Python's re (case-insensitive), one case per line of the input file as hex bytes.
Prints per case "0", or "1 <host> <port digits> <path as hex>"."""
import re
import sys

PATTERN = re.compile(r"(?:http:\/\/|)([0-9]+\.[0-9]+\.[0-9]+\.[0-9]+):([0-9]+)(.*)", re.IGNORECASE)

with open(sys.argv[1], encoding="ascii") as cases:
    for line in cases:
        text = bytes.fromhex(line.strip()).decode("latin-1")
        match = PATTERN.fullmatch(text)
        if match is None:
            print("0")
        else:
            print("1", match.group(1), match.group(2), match.group(3).encode("latin-1").hex() or "-")
