#!/usr/bin/python3
"""Independent references for the TCP device protocol tests.

hash FILE               one hex byte string per line -> the 31-multiplier hash of each, as a signed 32-bit value
roundtrip PROTO IN OUT  every IN/<Message>.bin decoded with classes that protoc --python_out makes from PROTO at
                        run time, checked for required fields, re-encoded into OUT/<Message>.bin
"""
import importlib
import os
import subprocess
import sys
import tempfile


def hash_bytes(data):
    h = 0
    for b in data:
        h = (h * 31 + b) % (1 << 32)
    return h - (1 << 32) if h >= (1 << 31) else h


def load_classes(proto):
    out = tempfile.mkdtemp(prefix="halvoio_py_")
    subprocess.run(["protoc", "-I", os.path.dirname(proto), "--python_out=" + out, proto], check=True)
    sys.path.insert(0, out)
    return importlib.import_module(os.path.splitext(os.path.basename(proto))[0] + "_pb2")


def main():
    if sys.argv[1] == "hash":
        with open(sys.argv[2]) as f:
            for line in f:
                print(hash_bytes(bytes.fromhex(line.strip())))
    elif sys.argv[1] == "roundtrip":
        module = load_classes(sys.argv[2])
        for name in sorted(os.listdir(sys.argv[3])):
            path = name[:-4].split(".")
            cls = getattr(module, path[0])
            for part in path[1:]:
                cls = getattr(cls, part)
            message = cls()
            with open(os.path.join(sys.argv[3], name), "rb") as f:
                message.ParseFromString(f.read())
            if not message.IsInitialized():
                sys.exit("%s lacks required fields" % name)
            with open(os.path.join(sys.argv[4], name), "wb") as f:
                f.write(message.SerializeToString())
            print(name[:-4])
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
