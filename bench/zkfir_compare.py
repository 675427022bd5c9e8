#!/usr/bin/python3
"""The ZKFIR split beside scipy, on the same sizes, in one run.

Usage: bench/zkfir_compare.py [build folder]   (default: build)

Runs bench_halvoioapi_zkfir of the build folder and times, per channel, the three
convolutions of the split with scipy.signal.oaconvolve on FIRs of 16 L taps (the
high-pass of 597 taps, the running sum over L samples, the band-split low-pass of 321
taps), L = 1024 and 4096. Prints milliseconds per channel (CPU time, the steadier figure
on a loaded machine).
"""
import json
import os
import subprocess
import sys
import time

import numpy as np
from scipy import signal


def bench(build):
    exe = os.path.join(build, "bench", "bench_halvoioapi_zkfir")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True).stdout
    return {b["run_name"]: b for b in json.loads(out)["benchmarks"] if b.get("aggregate_name") == "median"}


def scipy_split_ms(taps, repeats=20):
    rng = np.random.default_rng(1)
    n = 16 * taps
    fir = (rng.standard_normal(n) * np.exp(-np.arange(n) / 2000.0)).astype(np.float32)
    hp = rng.standard_normal(597).astype(np.float32)
    bs = rng.standard_normal(321).astype(np.float32)
    ones = np.ones(taps, dtype=np.float32)
    start = time.process_time()
    for _ in range(repeats):
        y1 = signal.oaconvolve(fir, hp)
        e = signal.oaconvolve(np.abs(y1), ones)
        np.argmax(e)
        signal.oaconvolve(fir, bs)
    return (time.process_time() - start) / repeats * 1000.0


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    results = bench(build)
    for taps in (1024, 4096):
        ours = results["zkfirCreateBlob/%d" % taps]["s_per_channel"] * 1000.0
        theirs = scipy_split_ms(taps)
        print("L=%d: createBlob %.3f ms/channel (whole handler), scipy oaconvolve split %.3f ms/channel"
              % (taps, ours, theirs))
        fft = results["hrDelayFftRunningSum/%d" % taps]["cpu_time"]
        prefix = results["hrDelayPrefixSum/%d" % taps]["cpu_time"]
        print("       HR-delay search: FFT running sum %.1f us, exact prefix sum %.1f us" % (fft, prefix))


if __name__ == "__main__":
    main()
