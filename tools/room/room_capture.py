"""The microphone of a simulated room, shared by the test processors (TCP emulator, endpoint peer).

A processor that records its own microphone streams what the microphone hears for as long as it
is in measurement mode: silence, and whatever it plays convolved with the room's impulse
response of the loudspeaker that played it. This module keeps that stream: the processor
schedules a stimulus on a list of loudspeakers (one period each, in list order) and takes the
stream block by block; the caller paces the blocks (real time or what its protocol asks).

Room (--room of the peers): a .npy array, one row per loudspeaker (output channel index), the
impulse response at the measurement rate; or a folder of room_p1.wav, room_p2.wav, ... (float
WAV, one channel per loudspeaker), one room per listening position, as the simulated room of the
whole-program tests has them. With a control file (--room-control of the peers) holding a
position number, each stimulus is heard through the room of the position the file names when
the stimulus is scheduled (a number without a room, or no file, keeps the position before; the
first is the lowest).

The sweep is the exponential sine sweep a processor describes by start and end frequency,
length, silence and periods: x[i] = sin(phase(t)) with the instantaneous frequency rising
exponentially from the start to the end frequency over the length, the top band above
(end - fade) Hz faded out with a half Hann window, at amplitude 0.5.
"""

import os
import threading

import numpy as np
from scipy.io import wavfile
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


def load_rooms(room):
    """{position: loudspeakers x samples (float64)} of a .npy file (position 1) or a folder of room_p<N>.wav."""
    if not os.path.isdir(room):
        return {1: np.atleast_2d(np.load(room)).astype(np.float64)}
    rooms = {}
    for name in sorted(os.listdir(room)):
        if name.startswith("room_p") and name.endswith(".wav") and name[len("room_p"):-len(".wav")].isdigit():
            _, samples = wavfile.read(os.path.join(room, name))
            rooms[int(name[len("room_p"):-len(".wav")])] = np.atleast_2d(samples.T).astype(np.float64)
    if not rooms:
        raise ValueError("no room_p<N>.wav in " + room)
    return rooms


class _Played:
    """One scheduled stimulus: what the microphone hears of entry k starts at start + k * period.

    sounding_before tells whether another stimulus still sounded (its room tail aside) when
    this one began: a measurement made on top of it would be off.
    """

    def __init__(self, start, period, heard, length):
        self.start = start
        self.period = period
        self.heard = heard
        self.longest = max((len(h) for h in heard), default=0)
        # Where its own sound (not the room's tail, not the silence after it) ends.
        self.sound_end = start + max(len(heard) - 1, 0) * period + length if heard else start
        self.sounding_before = False

    def over_before(self, position):
        return not self.heard or self.start + (len(self.heard) - 1) * self.period + self.longest <= position

    def add_to(self, block, position):
        """Adds what is heard of it in block, the stream from position on."""
        end = position + len(block)
        first = max(0, (position - self.start - self.longest) // self.period)
        last = min(len(self.heard) - 1, (end - self.start) // self.period)
        for k in range(first, last + 1):
            at = self.start + k * self.period
            h = self.heard[k]
            lo, hi = max(position, at), min(end, at + len(h))
            if lo < hi:
                block[lo - position:hi - position] += h[lo - at:hi - at]


class RoomCapture:
    """The microphone stream of a room with one impulse response per loudspeaker. Thread-safe.

    What is heard is made block by block as the stream is taken, so a stimulus scheduled for an
    hour (a test signal played until it is stopped) costs no more memory than one period.
    """

    def __init__(self, room, control=None):
        self.rooms = load_rooms(room)
        self.control = control
        self.room_position = min(self.rooms)
        self.lock = threading.Lock()
        self.position = 0  # stream samples handed out so far
        self.played = []  # the scheduled stimuli whose sound (or room tail) is not over
        self.end = 0  # stream position at which the last scheduled stimulus is over (its room tail aside)
        self.begin = 0
        self.cache = {}

    def reset(self):
        """A new measurement stream: nothing scheduled, position 0."""
        with self.lock:
            self.position = 0
            self.played = []
            self.end = self.begin = 0

    def play(self, sweep, silence, speakers, latency=0):
        """Schedules sweep + silence on each speaker in turn, latency samples from now; returns
        what was scheduled (its start is the stream position of the first sweep)."""
        period = max(len(sweep) + int(silence), 1)
        irs = self.rooms[self._current_position()]
        heard = {int(s): self._heard(sweep, int(s), irs) for s in set(speakers)}
        with self.lock:
            start = self.position + int(latency)
            played = _Played(start, period, [heard[int(s)] for s in speakers], len(sweep))
            played.sounding_before = any(p.sound_end > start for p in self.played)
            self.played.append(played)
            self.begin = start
            self.end = start + period * len(speakers)
            return played

    def stop(self):
        """Stops what plays (the room's tail of what was already heard is cut as well)."""
        with self.lock:
            self.played = []
            self.end = self.position

    def stop_unfinished(self, played):
        """Stops played (what play returned) unless all of it has been played."""
        with self.lock:
            if played in self.played and self.position < played.start + played.period * len(played.heard):
                self.played.remove(played)
                if self.end == played.start + played.period * len(played.heard):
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
            for played in self.played:
                played.add_to(block, self.position)
            self.position += count
            self.played = [p for p in self.played if not p.over_before(self.position)]
            return block

    def _current_position(self):
        """The position the control file names now (kept when it names none with a room)."""
        if self.control:
            try:
                with open(self.control) as f:
                    wanted = int(f.read().strip())
                if wanted in self.rooms:
                    self.room_position = wanted
            except (OSError, ValueError):
                pass
        return self.room_position

    def _heard(self, sweep, speaker, irs):
        key = (id(irs), speaker, len(sweep), float(sweep[len(sweep) // 3]))
        if key not in self.cache:
            if speaker < 0 or speaker >= irs.shape[0]:
                self.cache[key] = np.zeros(len(sweep))  # a loudspeaker the room does not have is silent
            else:
                self.cache[key] = fftconvolve(sweep, irs[speaker])
        return self.cache[key]


def noise(length):
    """length samples of white noise, 0.25 RMS (a test signal; the same samples every time)."""
    return 0.25 * np.random.default_rng(1).standard_normal(int(length))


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
