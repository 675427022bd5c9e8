#!/usr/bin/python3
"""The optimisation benchmark beside DRC-FIR on the same responses.

usage: bench/optim_vs_drc.py [BUILD_DIR]   (default: build; needs the Debian package drc)

Makes four rooms with tests/scripts/optim_rooms.py (two loudspeakers, three positions each:
8 channels), runs bench_dsp_optimisation on them (1 and 8 pool threads; 8 channels, design
rates 48 and 96 kHz, then 44.1, 48 and 96 kHz; three positions per channel), then lets DRC-FIR
design a correction for each channel's response at the first position, at 48 kHz and at 96 kHz (the response
resampled by scipy), one channel after the other (DRC runs on one core), with its "normal"
configuration and a flat target. Prints DRC's seconds per channel and how flat each
correction leaves the average response over the three positions (the test's measure).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import signal

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOMS = os.path.join(SOURCE, "tests", "scripts", "optim_rooms.py")
DRC_SHARE = "/usr/share/drc"


def drc(work, response, rate):
    """Runs DRC on one response; returns (seconds, filter file)."""
    khz = {48000: "48.0", 96000: "96.0"}[rate]
    out = response.replace(".f32", f"_drc{rate}.f32")
    args = ["drc", f"--BCInFile={response}", f"--PSPointsFile={DRC_SHARE}/target/{khz} kHz/flat-{khz}.txt",
            f"--PSOutFile={out}", "--TCOutFile=", f"{DRC_SHARE}/config/{khz} kHz/normal-{khz}.drc"]
    start = time.monotonic()
    subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start, out


def main() -> int:
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    if shutil.which("drc") is None:
        print("DRC-FIR is not installed: apt-get install -y drc", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as work:
        for room in range(1, 5):
            folder = os.path.join(work, f"room{room}")
            os.mkdir(folder)
            subprocess.run(["/usr/bin/python3", ROOMS, "make", str(room), folder], check=True)
            for name in os.listdir(folder):
                os.rename(os.path.join(folder, name), os.path.join(work, f"r{room}_{name}"))

        print("== ours: bench_dsp_optimisation (8 channels, 48 + 96 kHz or 44.1 + 48 + 96 kHz, 3 positions each)", flush=True)
        env = dict(os.environ, HALVO_OPTIM_ROOMS=work)
        subprocess.run(["nice", "xvfb-run", "-a", os.path.join(build, "bench", "bench_dsp_optimisation"),
                        "--benchmark_counters_tabular=true"], env=env, check=True)

        print("== DRC-FIR (normal configuration, flat target), first position's response", flush=True)
        print("channel  drc48_s  drc96_s  deviation_dB before -> after (DRC 48 kHz filter)")
        totals = [0.0, 0.0]
        for c in range(8):
            room, channel = c // 2 + 1, c % 2
            responses = [os.path.join(work, f"r{room}_p{m}_c{channel}.f32") for m in range(3)]
            seconds48, filter48 = drc(work, responses[0], 48000)
            x = np.fromfile(responses[0], dtype="<f4").astype(np.float64)
            r96 = responses[0].replace(".f32", "_96k.f32")
            signal.resample_poly(x, 2, 1).astype("<f4").tofile(r96)
            seconds96, _ = drc(work, r96, 96000)
            totals[0] += seconds48
            totals[1] += seconds96
            flat = subprocess.run(["/usr/bin/python3", ROOMS, "flatness", *responses, "--", filter48],
                                  check=True, capture_output=True, text=True).stdout.split()
            print(f"{c:7d}  {seconds48:7.2f}  {seconds96:7.2f}  {flat[0]} -> {flat[1]}", flush=True)
        print(f"mean     {totals[0] / 8:7.2f}  {totals[1] / 8:7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
