"""Decodes the C++ encodings of endpoint messages with Python's protobuf and writes them back.

usage: endpoint_roundtrip.py <proto dir> <work dir> <message name>...
For each name: <name>.bin (C++ encoding) must parse equal to <name>.txt (C++ text format) and
hold every field of the message; the parsed message is written to <name>.back.bin.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "endpoint_peer"))
import endpoint_peer  # noqa: E402
from google.protobuf import symbol_database, text_format  # noqa: E402


def main():
    proto_dir, work = sys.argv[1], sys.argv[2]
    endpoint_peer.load_modules(proto_dir)
    symbols = symbol_database.Default()
    failures = []
    for name in sys.argv[3:]:
        cls = symbols.GetSymbol("kelo.endpoint." + name)
        with open(os.path.join(work, name + ".bin"), "rb") as f:
            decoded = cls.FromString(f.read())
        with open(os.path.join(work, name + ".txt"), encoding="utf-8") as f:
            expected = text_format.Parse(f.read(), cls())
        if decoded != expected:
            failures.append("%s: decoded %s expected %s" % (name, decoded, expected))
        present = {fd.name for fd, _ in decoded.ListFields()}
        missing = [fd.name for fd in cls.DESCRIPTOR.fields if fd.name not in present]
        if missing:
            failures.append("%s: fields not set: %s" % (name, missing))
        with open(os.path.join(work, name + ".back.bin"), "wb") as f:
            f.write(decoded.SerializeToString())
    print("\n".join(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
