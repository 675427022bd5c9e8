"""Sets the second library's resampleSignal beside `sox rate -v` on the same 10 s signal.

Usage: lib2_sox_compare.py <bench_dsptoolbox_lib2_resample executable>

Both convert the same 96 kHz signal (tones at 1, 24.5 and 30 kHz, amplitude 0.3 each) to
48 kHz. Throughput is input samples per second (sox: best wall time of five runs, also
shown less the time sox needs for an almost empty file). Stop-band attenuation is the
level of a stop-band tone's alias (23.5 and 18 kHz) relative to the tone, by a
Hann-windowed DFT bin; the benchmark measures its own output the same way.
"""
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

IN_RATE, OUT_RATE, SECONDS = 96000, 48000, 10
AMP, PASS_HZ, STOP_HZ, EDGE_HZ = 0.3, 1000.0, 30000.0, 24500.0


def two_tones(n):
    t = np.arange(n) / IN_RATE
    tones = sum(np.sin(2 * np.pi * f * t) for f in (PASS_HZ, STOP_HZ, EDGE_HZ))
    return (AMP * tones).astype(np.float32)


def tone_db(y, freq, fs):
    n = len(y)
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(n) / n)
    acc = np.sum(w * y * np.exp(-2j * np.pi * freq / fs * np.arange(n)))
    return 20 * np.log10(2 * np.abs(acc) / w.sum() / AMP)


def run_sox(src, dst):
    raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]
    cmd = ["sox", *raw, "-r", str(IN_RATE), str(src), *raw, str(dst), "rate", "-v", str(OUT_RATE)]
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        subprocess.run(cmd, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def main():
    bench = sys.argv[1]
    n = IN_RATE * SECONDS
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        two_tones(n).tofile(tmp / "in.raw")
        two_tones(64).tofile(tmp / "tiny.raw")
        sox_time = run_sox(tmp / "in.raw", tmp / "out.raw")
        sox_overhead = run_sox(tmp / "tiny.raw", tmp / "tiny_out.raw")
        y = np.fromfile(tmp / "out.raw", dtype=np.float32).astype(np.float64)

    out = subprocess.run([bench, "--benchmark_filter=_10s", "--benchmark_format=json",
                          "--benchmark_min_time=1"], check=True, capture_output=True, text=True).stdout
    ours = json.loads(out)["benchmarks"][0]

    sox_rate = n / sox_time
    sox_net = n / max(sox_time - sox_overhead, 1e-9)
    rows = [
        ("throughput (Msamples/s)", ours["items_per_second"] / 1e6, sox_rate / 1e6),
        ("  sox less start-up", None, sox_net / 1e6),
        ("stop band at 24.5 kHz (dB)", ours["edge_dB"], tone_db(y, OUT_RATE - EDGE_HZ, OUT_RATE)),
        ("stop band at 30 kHz (dB)", ours["stopband_dB"], tone_db(y, OUT_RATE - STOP_HZ, OUT_RATE)),
        ("pass band at 1 kHz (dB)", ours["passband_dB"], tone_db(y, PASS_HZ, OUT_RATE)),
    ]
    print(f"{'96 -> 48 kHz, 10 s':28s}{'resampleSignal':>16s}{'sox rate -v':>14s}")
    for name, a, b in rows:
        print(f"{name:28s}{'' if a is None else f'{a:16.3f}':>16s}{b:14.3f}")
    print(f"throughput ratio resampleSignal / sox: {ours['items_per_second'] / sox_rate:.2f} "
          f"(against sox less start-up: {ours['items_per_second'] / sox_net:.2f})")


if __name__ == "__main__":
    main()
