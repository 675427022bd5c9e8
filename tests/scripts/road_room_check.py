#!/usr/bin/python3
"""What the microphone of the simulated room recorded of a sweep, against the room's fixtures.

road_room_check.py RATE PLAYED RECORDED FIXTURES
    PLAYED and RECORDED are raw little-endian float32 files of the same length: what one
    loudspeaker was given (the sweep and silence around it) and what the microphone recorded
    over the same frames. The impulse response is their spectral division (regularised where
    the sweep has no energy), over the whole length. FIXTURES is the folder of room_p<N>.wav.

    Prints one line per fixture channel, "p<N>c<C> LAG PEAK_LAG DB":
        LAG       where the response lines up best with the fixture's (the shift that
                  maximises their cross-correlation), in samples: the delay of the streams
        PEAK_LAG  the response's largest sample's index minus the fixture's
        DB        the largest |difference| of the 1/6-octave smoothed magnitudes,
                  100 Hz .. 16 kHz, of the response cut at LAG against the fixture

road_room_check.py response RATE RESPONSE FIXTURE CHANNEL
    RESPONSE is a raw little-endian float32 impulse response as a measurement stored it, in a
    level of its own; it is compared with channel CHANNEL of the fixture file FIXTURE
    (room_p<N>.wav). Prints one line "LAG DB":
        LAG       the index in the response of the fixture's first sample where the two line
                  up best (the shift that maximises their cross-correlation; negative when
                  the response starts after the fixture's first sample)
        DB        the largest |difference| of the 1/6-octave smoothed magnitudes,
                  50 Hz .. 16 kHz, of the response cut at LAG to the fixture's length
                  against the fixture, less the mean of that difference (the level)
"""
import os
import sys

import numpy as np
from scipy.io import wavfile


def smoothed_db(x, rate, centres, n_fft):
    power = np.abs(np.fft.rfft(x, n_fft)) ** 2
    f = np.fft.rfftfreq(n_fft, 1.0 / rate)
    out = []
    for fc in centres:
        band = (f >= fc * 2.0 ** (-1.0 / 12.0)) & (f <= fc * 2.0 ** (1.0 / 12.0))
        out.append(10.0 * np.log10(np.mean(power[band]) + 1e-30))
    return np.array(out)


def centres_from(low):
    """1/6-octave centres from low up to 16 kHz."""
    return low * 2.0 ** (np.arange(0, 1 + int(np.floor(6 * np.log2(16000.0 / low)))) / 6.0)


def line_up(h, f, shifts):
    """Of the shifts 0 .. shifts - 1 of f into h, the one that maximises their cross-correlation."""
    m = 1 << int(np.ceil(np.log2(len(h) + len(f))))
    xcorr = np.fft.irfft(np.fft.rfft(h, m) * np.conj(np.fft.rfft(f, m)), m)[:shifts]
    return int(np.argmax(xcorr))


def response(argv):
    rate = int(argv[2])
    h = np.fromfile(argv[3], dtype="<f4").astype(np.float64)
    fixture_rate, fixture = wavfile.read(argv[4])
    if fixture_rate != rate:
        sys.exit("%s is at %d Hz" % (argv[4], fixture_rate))
    f = fixture[:, int(argv[5])].astype(np.float64)
    if not np.all(np.isfinite(h)) or len(h) < len(f):
        sys.exit("the response is shorter than the fixture or not finite")
    # Room in front, so that a response that starts after the fixture's first sample lines up too.
    padded = np.concatenate((np.zeros(len(f)), h))
    lag = line_up(padded, f, len(padded) - len(f) + 1)
    cut = padded[lag: lag + len(f)]
    centres = centres_from(50.0)
    difference = smoothed_db(cut, rate, centres, 1 << 16) - smoothed_db(f, rate, centres, 1 << 16)
    print("%d %.4f" % (lag - len(f), np.max(np.abs(difference - np.mean(difference)))))
    return 0


def main(argv):
    if argv[1] == "response":
        return response(argv)
    rate = int(argv[1])
    played = np.fromfile(argv[2], dtype="<f4").astype(np.float64)
    recorded = np.fromfile(argv[3], dtype="<f4").astype(np.float64)
    if len(played) != len(recorded) or len(played) == 0:
        sys.exit("played and recorded differ in length")
    n = 1 << int(np.ceil(np.log2(len(played))))
    s = np.fft.rfft(played, n)
    r = np.fft.rfft(recorded, n)
    eps = 1e-6 * np.max(np.abs(s)) ** 2
    h = np.fft.irfft(r * np.conj(s) / (np.abs(s) ** 2 + eps), n)[: len(played)]

    centres = centres_from(100.0)
    n_fft = 1 << 16
    folder = argv[4]
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("room_p") and name.endswith(".wav")):
            continue
        fixture_rate, fixture = wavfile.read(os.path.join(folder, name))
        if fixture_rate != rate:
            sys.exit("%s is at %d Hz" % (name, fixture_rate))
        for c in range(fixture.shape[1]):
            f = fixture[:, c].astype(np.float64)
            lag = line_up(h, f, len(h) - len(f))
            peak_lag = int(np.argmax(np.abs(h))) - int(np.argmax(np.abs(f)))
            cut = h[lag: lag + len(f)]
            db = np.max(np.abs(smoothed_db(cut, rate, centres, n_fft) - smoothed_db(f, rate, centres, n_fft)))
            print("%s%s %d %d %.4f" % (name[len("room_"):-len(".wav")], "c%d" % c, lag, peak_lag, db))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
