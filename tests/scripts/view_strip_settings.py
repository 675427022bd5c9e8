#!/usr/bin/python3
"""Reads the channel strip's chart settings from a saved project, independently of the program:
the project file is inflated with zlib and the XML queried with xmllint --xpath.
Prints, per configuration, one line: name, then child element=value pairs in document order."""
import re
import subprocess
import sys
import tempfile
import zlib

project = sys.argv[1]
with open(project, "rb") as f:
    xml = zlib.decompress(f.read())
with tempfile.NamedTemporaryFile(suffix=".xml") as plain:
    plain.write(xml)
    plain.flush()
    for name in ("filterConfig", "impulseConfig"):
        out = subprocess.run(["xmllint", "--xpath", "(//%s)[1]/*" % name, plain.name],
                             check=True, capture_output=True, text=True).stdout
        pairs = re.findall(r"<([A-Za-z_]+)(?: [^>]*)?>([^<]*)", out)
        print(name + " " + " ".join("%s=%s" % (k, v.strip()) for k, v in pairs))
