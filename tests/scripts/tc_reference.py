"""Reference data for the time-correction and FIR-to-FIIR tests (numpy/scipy only).

Usage:
  tc_reference.py corrfir TAPS RATE OUT
      A minimum-phase room-correction FIR (float32, TAPS taps at RATE): the inverse of three
      low-frequency room modes, a shelf and a gentle tilt, made minimum phase with the real
      cepstrum on a long FFT and faded out over its last 10 %.
  tc_reference.py magdev FIR IMP RATE FLO FHI
      Prints the largest |20·log10|H_imp| - 20·log10|H_fir|| over FLO..FHI Hz (numpy FFT of RATE
      points: a 1 Hz grid), for the float32 files FIR and IMP (each at most RATE samples).
  tc_reference.py roots COEFS OUT
      numpy.roots of the float32 polynomial COEFS (coefficients of z^-k, k = 0 ...): OUT holds
      float64 pairs (|z|, angle/pi) of the roots in the upper half plane (angle 0 ... 1).
  tc_reference.py allpassdb OUT RATE RADIUS NORMANGLE ...
      An all-pass from zero pairs (RADIUS, NORMANGLE): prints the largest |dB| of its
      magnitude over 0 ... RATE/2 (freqz, 8192 points); writes its first 16384 impulse
      response samples (float64) to OUT.
  tc_reference.py flatness H
      Prints the largest |dB| of the magnitude of the float32 response H (freqz, 8192 points).
  tc_reference.py warp COEFS LAMBDA N OUT
      Frequency-warped response (float64, N samples) of the float32 coefficients COEFS: each
      delay replaced by the all-pass (LAMBDA + z^-1)/(1 + LAMBDA z^-1), by scipy.signal.lfilter.
  tc_reference.py tcinput OUTDIR RATE N DELAY SIGN [RADIUS NORMANGLE] ... [-- SIGN [RADIUS NORMANGLE] ...] ...
      OUTDIR/0, OUTDIR/1, ...: one float32 response (peak 1, times SIGN) per group of arguments
      (groups separated by --): a minimum-phase part times the all-pass with the zero pairs
      (RADIUS, NORMANGLE), starting at DELAY.
  tc_reference.py excessgd FILTER RATE RADIUS NORMANGLE FLO FHI
      Prints the group delay spread (max - min, samples, FLO..FHI Hz) of that all-pass alone
      and followed by the float32 FIR FILTER.
  tc_reference.py lstsq TARGET POLES OUT
      numpy.linalg.lstsq of TARGET[k] ~ sum_i x_i p_i^k + x_n delta[k] (TARGET float64, POLES
      float64 (re, im) pairs); OUT: x as float64 (re, im) pairs, the direct term last.
  tc_reference.py fiirimp TAPS SECTIONS N OUT
      Impulse response (float64, N samples) of the FIIR filter with float32 TAPS and SECTIONS
      (a1 a2 b0 b1 each) by scipy.signal.lfilter.
"""
import sys

import numpy as np


def minimum_phase_from_magnitude(mag_full):
    """Real-cepstrum minimum phase of a full (two-sided) magnitude spectrum."""
    n = len(mag_full)
    cep = np.fft.ifft(np.log(np.maximum(mag_full, 1e-12))).real
    fold = np.zeros(n)
    fold[0] = cep[0]
    fold[1 : n // 2] = 2 * cep[1 : n // 2]
    fold[n // 2] = cep[n // 2]
    return np.fft.ifft(np.exp(np.fft.fft(fold))).real


def allpass_ba(pairs):
    """Numerator and denominator of the all-pass with zero pairs (radius, angle/pi) outside the
    unit circle and poles at the mirrored points, |H| = 1."""
    b = np.array([1.0])
    a = np.array([1.0])
    for radius, ang in pairs:
        z = radius * np.exp(1j * np.pi * ang)
        zeros = [z, np.conj(z)] if 0 < ang < 1 else [z.real]
        num = np.real(np.poly(zeros))
        den = np.real(np.poly([1 / np.conj(q) for q in zeros]))
        b = np.convolve(b, num / abs(num[-1]))
        a = np.convolve(a, den)
    return b, a


mode = sys.argv[1]
if mode == "corrfir":
    from scipy import signal

    taps, rate, out = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    nfft = 1 << 20
    f = np.fft.rfftfreq(nfft, 1.0 / rate)
    w = 2 * np.pi * f / rate
    db = np.zeros_like(f)
    # Correction of room modes (cuts) and a small dip fill (boost), as an RBJ peaking EQ each.
    for f0, gain, q in [(42.0, -9.0, 6.0), (67.0, -6.0, 8.0), (118.0, -7.5, 5.0), (230.0, 4.0, 2.0), (2500.0, -3.0, 1.0)]:
        a = 10 ** (gain / 40)
        w0 = 2 * np.pi * f0 / rate
        alpha = np.sin(w0) / (2 * q)
        b_ = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
        a_ = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
        _, h = signal.freqz(b_, a_, worN=w)
        db += 20 * np.log10(np.abs(h))
    db += -1.5 * np.log2(np.maximum(f, 20.0) / 1000.0)  # tilt, -1.5 dB per octave
    db -= db[np.argmin(np.abs(f - 1000))]
    mag = 10 ** (db / 20)
    full = np.concatenate([mag, mag[-2:0:-1]])
    h = minimum_phase_from_magnitude(full)[:taps]
    fade = taps // 10
    h[-fade:] *= 0.5 * (1 + np.cos(np.pi * np.arange(1, fade + 1) / fade))
    h.astype("<f4").tofile(out)
elif mode == "magdev":
    fir = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    imp = np.fromfile(sys.argv[3], dtype="<f4").astype(np.float64)
    rate, flo, fhi = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
    hf = np.abs(np.fft.rfft(fir, rate))[flo : fhi + 1]
    hi = np.abs(np.fft.rfft(imp, rate))[flo : fhi + 1]
    dev = np.abs(20 * np.log10(hi) - 20 * np.log10(hf))
    print(f"{dev.max():.6f} {flo + dev.argmax()}")
elif mode == "roots":
    coefs = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    r = np.roots(coefs)
    r = r[r.imag >= 0]
    np.column_stack([np.abs(r), np.angle(r) / np.pi]).astype("<f8").tofile(sys.argv[3])
elif mode == "allpassdb":
    from scipy import signal

    out, rate = sys.argv[2], float(sys.argv[3])
    vals = [float(v) for v in sys.argv[4:]]
    b, a = allpass_ba(list(zip(vals[0::2], vals[1::2])))
    _, h = signal.freqz(b, a, worN=8192, include_nyquist=True)
    print(f"{np.max(np.abs(20 * np.log10(np.abs(h)))):.6f}")
    imp = np.zeros(16384)
    imp[0] = 1.0
    signal.lfilter(b, a, imp).astype("<f8").tofile(out)
elif mode == "flatness":
    from scipy import signal

    h = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    _, H = signal.freqz(h, worN=8192, include_nyquist=True)
    print(f"{np.max(np.abs(20 * np.log10(np.abs(H)))):.6f}")
elif mode == "warp":
    from scipy import signal

    c = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    lam, n, out = float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    x = np.zeros(n)
    x[0] = 1.0
    acc = c[0] * x
    for ci in c[1:]:
        x = signal.lfilter([lam, 1.0], [1.0, lam], x)  # one more all-pass section
        acc = acc + ci * x
    acc.astype("<f8").tofile(out)
elif mode == "tcinput":
    # A minimum-phase loudspeaker-like response (two damped resonances and a high pass, all
    # poles and zeros inside or on the unit circle) times an all-pass, delayed.
    from scipy import signal

    outdir, rate, n, delay = sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    groups = " ".join(sys.argv[6:]).split("--")
    for index, group in enumerate(groups):
        vals = [float(v) for v in group.split()]
        sign, pairs = vals[0], vals[1:]
        x = np.zeros(n)
        x[delay] = sign
        b_hp, a_hp = signal.butter(2, 40.0, "highpass", fs=rate)
        x = signal.lfilter(b_hp, a_hp, x)
        for f0, r in [(1200.0, 0.97), (6000.0, 0.9)]:
            p = r * np.exp(2j * np.pi * f0 / rate)
            x = signal.lfilter([1.0, -0.5 * r * np.cos(np.angle(p))], np.real(np.poly([p, np.conj(p)])), x)
        if pairs:
            b, a = allpass_ba(list(zip(pairs[0::2], pairs[1::2])))
            x = signal.lfilter(b, a, x)
        (x / np.max(np.abs(x))).astype("<f4").tofile(f"{outdir}/{index}")
elif mode == "excessgd":
    # Group delay variation over FLO..FHI of the all-pass alone and followed by FILTER.
    from scipy import signal

    filt = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    rate, radius, ang, flo, fhi = (float(v) for v in sys.argv[3:8])
    b, a = allpass_ba([(radius, ang)])
    freqs = np.arange(flo, fhi + 0.5, 2.0)
    _, gd_ap = signal.group_delay((b, a), w=freqs, fs=rate)
    _, gd_f = signal.group_delay((filt, [1.0]), w=freqs, fs=rate)
    total = gd_ap + gd_f
    print(f"{gd_ap.max() - gd_ap.min():.6f} {total.max() - total.min():.6f}")
elif mode == "lstsq":
    target = np.fromfile(sys.argv[2], dtype="<f8")
    pv = np.fromfile(sys.argv[3], dtype="<f8")
    poles = pv[0::2] + 1j * pv[1::2]
    k = np.arange(len(target))[:, None]
    m = np.hstack([poles[None, :] ** k, (k == 0).astype(complex)])
    x = np.linalg.lstsq(m, target.astype(complex), rcond=None)[0]
    np.column_stack([x.real, x.imag]).astype("<f8").tofile(sys.argv[4])
elif mode == "fiirimp":
    # Impulse response of a FIIR filter: FIR taps, then sections a1 a2 b0 b1 fed with the
    # input delayed by the tap count.
    from scipy import signal

    taps = np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64)
    secs = np.fromfile(sys.argv[3], dtype="<f4").astype(np.float64).reshape(-1, 4)
    n, out = int(sys.argv[4]), sys.argv[5]
    x = np.zeros(n)
    x[0] = 1.0
    y = np.zeros(n)
    y[: min(n, len(taps))] = taps[:n]
    delayed = np.zeros(n)
    delayed[len(taps)] = 1.0
    for a1, a2, b0, b1 in secs:
        y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    y.astype("<f8").tofile(out)
else:
    sys.exit("unknown mode")
