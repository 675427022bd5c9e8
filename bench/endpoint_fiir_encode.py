"""Python protobuf encoding the FIIR message of bench/endpoint_fiir_encode.cpp (65 536 taps,
30 biquads), for comparison with the C++ figure. Run: /usr/bin/python3 bench/endpoint_fiir_encode.py
"""
import math
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools", "endpoint_peer"))
import endpoint_peer  # noqa: E402

endpoint_peer.load_modules(os.path.join(here, "..", "src", "common", "external", "libhalvoio_proto", "endpoint"))
import filter_pb2  # noqa: E402

m = filter_pb2.FIIR()
m.info.variant, m.info.samplerate, m.info.num_fir_taps, m.info.num_biquads = 1, 48000.0, 65536, 30
m.fir.fir_taps.extend([math.sin(0.001 * k) * math.exp(-k / 8192.0) for k in range(65536)])
for s in range(30):
    b = m.iir.biquads.add()
    b.a1, b.a2, b.b0, b.b1 = -1.9 + 0.001 * s, 0.95, 1.0 + 0.01 * s, -0.5
size = len(m.SerializeToString())
n, start = 0, time.perf_counter()
while time.perf_counter() - start < 2.0:
    m.SerializeToString()
    n += 1
elapsed = time.perf_counter() - start
from google.protobuf.internal import api_implementation  # noqa: E402
print("python protobuf (%s): %d bytes, %.1f us per encode, %.1f MB/s"
      % (api_implementation.Type(), size, 1e6 * elapsed / n, size * n / elapsed / 1e6))
