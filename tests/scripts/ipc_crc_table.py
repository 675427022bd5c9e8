#!/usr/bin/python3
"""zlib's CRC-32 table with every entry's four bytes reversed, one hex entry a line.

zlib.crc32 of the single byte n, started from 0xFFFFFFFF and with its final inversion
undone, is the table entry n itself: crc = ~(T[(~init ^ n) & 0xFF] ^ (~init >> 8)).
"""
import zlib

for n in range(256):
    entry = zlib.crc32(bytes([n]), 0xFFFFFFFF) ^ 0xFFFFFFFF
    print("%08x" % int.from_bytes(entry.to_bytes(4, "little"), "big"))
