#!/usr/bin/python3
"""Independent references for the filter-file reader and the filter sets' FIR responses.

extract <file.filter> <live element> <out.f32>
    Every "taps" and "section" number list of the file in document order, read by
    xml.etree and Python's float(), narrowed to float32.
fiir <taps.f32> <sections.f32> <length> <out.f32>
    Impulse response of N taps plus IIR sections (a1, a2, b0, b1) that see the input
    delayed by N samples and add to the FIR output, by scipy.signal.lfilter.
resample <response48k.f32> <ours44k.f32>
    The 48 kHz response resampled to 44.1 kHz by scipy.signal.resample_poly (a long
    Kaiser low-pass), scaled by 48000/44100; prints "dc <ours - ref> maxdb <largest
    |dB| difference of the magnitudes up to 18 kHz>".
"""
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np
from scipy import signal


def numbers(text):
    return [float(t) for t in re.split(r"[\[\] ]", text or "") if t]


def extract(path, live, out):
    root = ET.parse(path).getroot()
    ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    values = []
    for channel in root.find(ns + live).findall(ns + "Channel"):
        for coeffs in channel.findall(ns + "Coefficients"):
            values += numbers(coeffs.find(ns + "FIR").find(ns + "taps").text)
            iir = coeffs.find(ns + "IIR")
            if coeffs.get("Topology").upper().startswith("FIIR") and iir is not None:
                for section in iir.findall(ns + "section"):
                    values += numbers(section.text)
    np.asarray(values, dtype=np.float64).astype(np.float32).tofile(out)


def fiir(taps_path, sections_path, length, out):
    taps = np.fromfile(taps_path, dtype=np.float32).astype(np.float64)
    sections = np.fromfile(sections_path, dtype=np.float32).astype(np.float64).reshape(-1, 4)
    x = np.zeros(length)
    x[0] = 1.0
    y = signal.lfilter(taps, [1.0], x)
    delayed = np.concatenate([np.zeros(len(taps)), x])[:length]
    for a1, a2, b0, b1 in sections:
        y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    y.astype(np.float32).tofile(out)


def resample(ref_path, ours_path):
    h48 = np.fromfile(ref_path, dtype=np.float32).astype(np.float64)
    ours = np.fromfile(ours_path, dtype=np.float32).astype(np.float64)
    up, down = 147, 160
    half = 64 * down
    lowpass = signal.firwin(2 * half + 1, 20500.0 / (48000.0 * up / 2), window=("kaiser", 8.6))
    ref = signal.resample_poly(h48, up, down, window=lowpass) * (48000.0 / 44100.0)
    n = min(len(ref), len(ours))
    freqs = np.fft.rfftfreq(n, 1.0 / 44100.0)
    band = freqs <= 18000.0
    mag_ref = np.abs(np.fft.rfft(ref[:n]))[band]
    mag_ours = np.abs(np.fft.rfft(ours[:n]))[band]
    maxdb = np.max(np.abs(20 * np.log10(mag_ours / mag_ref)))
    print("dc %.9g maxdb %.9g" % (np.sum(ours) - np.sum(h48), maxdb))


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "extract":
        extract(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "fiir":
        fiir(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif mode == "resample":
        resample(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown mode " + mode)
