"""The microphone of a simulated room, shared by the test processors (TCP emulator, endpoint peer).

A processor that records its own microphone streams what the microphone hears for as long as it
is in measurement mode: silence, and whatever it plays convolved with the room's impulse
response of the loudspeaker that played it. This module keeps that stream: the processor
schedules a stimulus on a list of loudspeakers (one period each, in list order) and takes the
stream block by block; the caller paces the blocks (real time or what its protocol asks).

Room file (--room of the peers): a .npy array, one row per loudspeaker (output channel index),
the impulse response at the measurement rate.

The sweep is the exponential sine sweep a processor describes by start and end frequency,
length, silence and periods: x[i] = sin(phase(t)) with the instantaneous frequency rising
exponentially from the start to the end frequency over the length, the top band above
(end - fade) Hz faded out with a half Hann window, at amplitude 0.5.
"""

import threading

import numpy as np
from scipy.signal import chirp, fftconvolve

SWEEP_AMPLITUDE = 0.5


def log_sweep(length, start_hz, end_hz, rate, fade_hz=0.0):
    """One exponential sweep of length samples, faded out above end_hz - fade_hz."""
    length = int(length)
    t = np.arange(length) / float(rate)
    x = chirp(t, f0=float(start_hz), t1=(length - 1) / float(rate), f1=float(end_hz), method="logarithmic", phi=-90)
    if fade_hz > 1.0 and end_hz - fade_hz > start_hz:
        # The sample at which the sweep passes end - fade Hz.
        at = int(round(np.log((end_hz - fade_hz) / start_hz) / np.log(end_hz / start_hz) * (length - 1)))
        n = length - at
        x[at:] *= 0.5 * (1.0 + np.cos(np.pi * np.arange(n) / n))
    return SWEEP_AMPLITUDE * x


class RoomCapture:
    """The microphone stream of a room with one impulse response per loudspeaker. Thread-safe."""

    def __init__(self, room_file):
        self.irs = np.atleast_2d(np.load(room_file)).astype(np.float64)
        self.lock = threading.Lock()
        self.position = 0  # stream samples handed out so far
        self.pending = np.zeros(0)  # microphone samples from position on
        self.end = 0  # stream position at which the last scheduled stimulus (and its room tail) is over
        self.begin = 0
        self.cache = {}

    def reset(self):
        """A new measurement stream: nothing pending, position 0."""
        with self.lock:
            self.position = 0
            self.pending = np.zeros(0)
            self.end = self.begin = 0

    def play(self, sweep, silence, speakers, latency=0):
        """Schedules sweep + silence on each speaker in turn, latency samples from now; returns
        the stream position of the first sweep."""
        period = len(sweep) + int(silence)
        with self.lock:
            start = self.position + int(latency)
            total = start - self.position + period * len(speakers) + self.irs.shape[1]
            if len(self.pending) < total:
                self.pending = np.concatenate([self.pending, np.zeros(total - len(self.pending))])
            for k, speaker in enumerate(speakers):
                heard = self._heard(sweep, int(speaker))
                at = start - self.position + k * period
                self.pending[at:at + len(heard)] += heard
            self.begin = start
            self.end = start + period * len(speakers)
            return start

    def stop(self):
        """Stops what plays (the room's tail of what was already heard is cut as well)."""
        with self.lock:
            self.pending = np.zeros(0)
            self.end = self.position

    def is_playing(self):
        with self.lock:
            return self.position < self.end

    def progress(self):
        with self.lock:
            if self.end <= self.begin:
                return 1.0
            return min(max((self.position - self.begin) / float(self.end - self.begin), 0.0), 1.0)

    def next_block(self, count):
        """The next count microphone samples (float64)."""
        with self.lock:
            block = np.zeros(count)
            n = min(count, len(self.pending))
            block[:n] = self.pending[:n]
            self.pending = self.pending[n:]
            self.position += count
            return block

    def _heard(self, sweep, speaker):
        key = (speaker, len(sweep), float(sweep[len(sweep) // 3]))
        if key not in self.cache:
            if speaker < 0 or speaker >= self.irs.shape[0]:
                self.cache[key] = np.zeros(len(sweep))  # a loudspeaker the room does not have is silent
            else:
                self.cache[key] = fftconvolve(sweep, self.irs[speaker])
        return self.cache[key]


def description_pairs(text):
    """key=value pairs of a stimulus description text ("A=1;B=2")."""
    return dict(p.split("=", 1) for p in text.split(";") if p.count("=") == 1)


class Pacer:
    """Real-time pacing of a stream: wait(n) returns once n samples' worth of time has passed since the start."""

    def __init__(self, rate):
        import time
        self._time = time
        self.rate = float(rate)
        self.origin = time.monotonic()

    def wait(self, samples, stop=None):
        """Sleeps until samples / rate seconds after the start; False when stop (an Event) was set meanwhile."""
        delay = self.origin + samples / self.rate - self._time.monotonic()
        if delay > 0:
            if stop is not None:
                return not stop.wait(delay)
            self._time.sleep(delay)
        return stop is None or not stop.is_set()
