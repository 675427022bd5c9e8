"""Independent references for the topology handlers' tests (numpy, scipy, struct).

Subcommands (raw files: <f4/<f8 little-endian; text results on standard output):
  tables <dir>                      checks the five multi-rate tables written as <name>.f32
  design <fir.f64> <lrTaps> <hrTaps> <cascades> <dir> <out dir> <delay>
                                    the multi-rate split from the complement table in <dir>;
                                    prints 1 when <delay> follows from a peak of the running
                                    sum within 1e-5 of its largest value (a plateau of
                                    near-equal sums leaves the first index to rounding), else 0;
                                    the windows are then cut at <delay>
  fftconvolve <a.f64> <b.f64> <out.f64>
  fir-blob <blob> <n> <T> <out.f64> the FIR blob read with numpy.frombuffer('<f4')
  fiir-impulse <blob> <T> <S> <channel> <n> <out.f64>
                                    impulse response of one FIIR channel with scipy.signal.lfilter
  zkfir-blob <blob> <descriptor words>
                                    header and descriptors read with struct, one line each
  q29 <values.f32>                  Q29 words of float32 values, numpy float32 arithmetic
  q23 <gains.f64>                   Q23 words of gains in dB
"""
import struct
import sys

import numpy as np
from scipy import signal

FAILURES = []


def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok:
        FAILURES.append(text)


def band_split():
    n = np.arange(321)
    return np.sinc((n - 160) / 16) / 16 * np.kaiser(321, 5.0)


def level_db(h, f):
    _, resp = signal.freqz(h, worN=np.atleast_1d(f), fs=1.0)
    return 20 * np.log10(np.abs(resp))


def tables(folder):
    load = lambda name: np.fromfile("%s/%s.f32" % (folder, name), dtype="<f4").astype(np.float64)
    single, stage = load("decimationFilterSingle"), load("decimationFilterStage")
    bs = load("bandSplitLowPass")
    check(len(bs) == 321 and np.max(np.abs(bs - band_split())) <= 1e-7,
          "band split within 1e-7 of numpy (max %.3g)" % np.max(np.abs(bs - band_split())))
    figures = [("decimationFilterSingle", single, 299, 0.99925, 0.0157, 0.0208, 0.0223, 1 / 32, 0.0447455),
             ("decimationFilterStage", stage, 75, 0.99923, 0.0629, 0.0830, 0.0893, 1 / 8, 0.1789231)]
    for name, h, taps, total, flat, f3, f6, fstop, centre in figures:
        check(len(h) == taps, "%s has %d taps" % (name, taps))
        check(np.array_equal(h, h[::-1]), "%s symmetric" % name)
        check(abs(h.sum() - total) <= 1e-4, "%s sum %.6f vs %.5f" % (name, h.sum(), total))
        check(abs(h[taps // 2] - centre) <= 1e-6, "%s centre tap %.7f" % (name, h[taps // 2]))
        fp = np.linspace(0, flat, 400)
        lp = level_db(h, fp)
        # Flat: no point of the passband more than 0.01 dB from the DC gain.
        dev = np.max(np.abs(lp - lp[0]))
        check(dev <= 0.01, "%s flat within 0.01 dB to %.4f fs (%.4f dB)" % (name, flat, dev))
        for f, want in ((f3, -3.0), (f6, -6.0)):
            got = level_db(h, f)[0]
            check(abs(got - want) <= 0.1, "%s %.1f dB point at %.4f fs (%.3f dB)" % (name, want, f, got))
        fs = np.linspace(fstop, 0.5, 20000)
        worst = np.max(level_db(h, fs))
        check(worst <= -90.0, "%s stopband from %.5f fs at %.1f dB" % (name, fstop, worst))
    delta = lambda n, at: np.eye(1, n, at).ravel()
    comp_single = load("complementHighPassSingle")
    want = delta(597, 298) - np.convolve(single, single)
    check(len(comp_single) == 597 and np.max(np.abs(comp_single - want)) <= 2e-5,
          "single complement within 2e-5 (max %.3g)" % np.max(np.abs(comp_single - want)))
    up = np.zeros(4 * 74 + 1)
    up[::4] = stage
    c = np.convolve(stage, up)
    comp_double = load("complementHighPassDouble")
    want = delta(741, 370) - np.convolve(c, c)
    check(len(c) == 371 and len(comp_double) == 741 and np.max(np.abs(comp_double - want)) <= 2e-5,
          "double complement within 2e-5 (max %.3g)" % np.max(np.abs(comp_double - want)))


def design(fir_file, lr_taps, hr_taps, cascades, folder, out, asked):
    fir = np.fromfile(fir_file, dtype="<f8")
    lr_taps, hr_taps = int(lr_taps), int(hr_taps)
    need = 16 * (lr_taps - 1) + 1
    if len(fir) < need:
        fir = np.concatenate([fir, np.zeros(need - len(fir))])
    name = "complementHighPassDouble" if cascades == "2" else "complementHighPassSingle"
    hp = np.fromfile("%s/%s.f32" % (folder, name), dtype="<f4").astype(np.float64)
    y1 = signal.fftconvolve(fir, hp)
    # Running sum over the hr_taps samples ending at k, by cumulative sums (not a convolution).
    a = np.abs(y1)
    cs = np.concatenate([[0.0], np.cumsum(a)])
    k = np.arange(len(a) + hr_taps - 1)
    e = cs[np.minimum(k + 1, len(a))] - cs[np.maximum(k + 1 - hr_taps, 0)]
    rule = lambda peak: min(max(int(peak) - hr_taps, 0), (3 * hr_taps) // 4)
    near = np.flatnonzero(e >= e.max() * (1 - 1e-5))
    delay = int(asked)
    print(1 if delay in {rule(p) for p in near} else 0)
    hr = np.zeros(hr_taps)
    seg = y1[delay:delay + hr_taps]
    hr[:len(seg)] = seg
    z = signal.fftconvolve(fir, band_split())[160:160 + len(fir)]
    lr = 16 * z[::16][:lr_taps]
    hr.tofile(out + "/hr.f64")
    lr.tofile(out + "/lr.f64")
    y1.tofile(out + "/y1.f64")


def fir_blob(blob, n, t, out):
    data = np.frombuffer(open(blob, "rb").read(), dtype="<f4")
    data.reshape(int(n), int(t)).astype("<f8").tofile(out)


def fiir_impulse(blob, t, s, channel, n, out):
    t, s, channel, n = int(t), int(s), int(channel), int(n)
    data = np.frombuffer(open(blob, "rb").read(), dtype="<f4").astype(np.float64)
    block = data[channel * (t + 4 * s):(channel + 1) * (t + 4 * s)]
    x = np.zeros(n)
    x[0] = 1.0
    y = signal.lfilter(block[:t], [1.0], x)
    delayed = np.concatenate([np.zeros(t), x])[:n]
    for a1, a2, b0, b1 in block[t:].reshape(s, 4):
        y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    y.astype("<f8").tofile(out)


def zkfir_blob(blob, words):
    data = open(blob, "rb").read()
    words = int(words)
    magic, rate, count = struct.unpack(">III", data[:12])
    print("size %d magic %08X rate %d count %d" % (len(data), magic, rate, count))
    for i in range(count):
        d = struct.unpack(">%dI" % words, data[12 + 4 * words * i:12 + 4 * words * (i + 1)])
        print("descriptor " + " ".join(str(v) for v in d))


def saturate(x):
    x = np.floor(x).astype(np.float64)
    clipped = np.isnan(x) | (x < -2.0 ** 31) | (x >= 2.0 ** 31)
    x = np.where(np.isnan(x), 0.0, np.clip(x, -2.0 ** 31, 2.0 ** 31 - 1))
    return x.astype(np.int64) & 0xFFFFFFFF, int(clipped.sum())


def q29(values):
    v = np.fromfile(values, dtype="<f4")
    with np.errstate(invalid="ignore", over="ignore"):
        x = v * np.float32(2 ** 29) + np.float32(0.5)
    words, clipped = saturate(x)
    print("clipped %d" % clipped)
    print(" ".join("%08X" % w for w in words))


def q23(gains):
    g = np.fromfile(gains, dtype="<f8")
    x = (10.0 ** (g / 20.0)).astype(np.float32) * np.float32(2 ** 23) + np.float32(0.5)
    words, _ = saturate(x)
    print(" ".join("%08X" % w for w in words))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    {"tables": tables, "design": design, "fftconvolve": lambda a, b, o: signal.fftconvolve(
        np.fromfile(a, dtype="<f8"), np.fromfile(b, dtype="<f8")).tofile(o),
     "fir-blob": fir_blob, "fiir-impulse": fiir_impulse, "zkfir-blob": zkfir_blob, "q29": q29, "q23": q23}[command](*args)
    if FAILURES:
        sys.exit(1)


if __name__ == "__main__":
    main()
