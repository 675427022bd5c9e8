#!/usr/bin/python3
"""Python side of the payload codec benchmark: the same float bytes as bench/dsp_timecorr_payload.cpp
(16 channels x 3 rates x 48 000 floats), zlib level 9 and base64 of the compressed bytes, and back.
Prints seconds per encode and decode and the peak resident size."""
import base64
import resource
import time
import zlib

import numpy as np


def main():
    k = np.arange(48000, dtype=np.float32)
    blocks = []
    for c in range(16):
        fir = (np.sin(np.float32(0.001) * (k * (c + 1))) * np.exp(-k / np.float32(8000.0))).astype("<f4")
        blocks += [fir.tobytes()] * 3
    data = b"".join(blocks)
    t0 = time.perf_counter()
    for _ in range(3):
        text = base64.b64encode(zlib.compress(data, 9))
    t1 = time.perf_counter()
    for _ in range(3):
        back = zlib.decompress(base64.b64decode(text))
    t2 = time.perf_counter()
    assert back == data
    print(f"encode {(t1 - t0) / 3 * 1000:.1f} ms decode {(t2 - t1) / 3 * 1000:.1f} ms "
          f"payload {len(text)} chars peak_rss {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MB")


if __name__ == "__main__":
    main()
