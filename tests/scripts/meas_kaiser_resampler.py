"""Reference model of the toolbox's Kaiser-table sample-rate converter, in numpy.

Written from the converter's description (table, reach and buffer sizes, block
processing, the two wings, the one-shot routine), independently of the C++ code. Every
float sum is formed in float32 in the order the description gives (the left wing, then
the right wing, each from the output position outwards), and every position in float64,
so the C++ converter should agree to rounding.

Usage:
  meas_kaiser_resampler.py table <n> <cutoff> <beta> <perCrossing> <out.f64>
  meas_kaiser_resampler.py convert <in.f32> (<highQuality> <factor> <block> <capacity> <out.f32>)...
      per group, one state (high quality 1 or 0) for the single factor; the input goes in
      blocks of <block> samples (0: all at once), the last one flagged last; each call may
      write at most <capacity> samples; the output is everything the state delivers.
  meas_kaiser_resampler.py resampl <in.f32> <factor> <outputLength> <out.f32>
"""
import functools
import math
import sys

import numpy as np

PER_CROSSING = 4096
CUTOFF = 0.4762
BETA = 6.0
PI = 3.1415926535897922  # as the converter has it, not math.pi


def bessel_i0(x):
    """The power series of I0 for every element of x, each stopped on its own."""
    x = np.atleast_1d(np.asarray(x, dtype=np.float64))
    total = np.ones_like(x)
    u = np.ones_like(x)
    k = 1.0
    active = np.ones(x.shape, dtype=bool)
    while active.any():
        v = (x / 2.0) / k
        k += 1.0
        u = np.where(active, u * (v * v), u)
        total = np.where(active, total + u, total)
        active = active & (u >= 1e-21 * total)
    return total


def kaiser_table(n, cutoff, beta, per_crossing):
    c = np.empty(n, dtype=np.float64)
    c[0] = 2.0 * cutoff
    i = np.arange(1, n, dtype=np.float64)
    t = PI * i / per_crossing
    c[1:] = np.sin(2.0 * t * cutoff) / t
    r = i / (n - 1)
    w = np.maximum(1.0 - r * r, 0.0)
    window = bessel_i0(beta * np.sqrt(w)) / bessel_i0(beta)[0]
    c[1:] = c[1:] * window
    return c


@functools.lru_cache(maxsize=None)
def stored_table(wing):
    """The wing as a state stores it (float32); the same for every state of one quality."""
    return kaiser_table(wing, CUTOFF, BETA, PER_CROSSING).astype(np.float32)


class State:
    def __init__(self, high_quality, min_factor, max_factor):
        self.crossings = 71 if high_quality else 11
        self.gain = np.float32(1.0)
        self.wing = PER_CROSSING * (self.crossings - 1) // 2
        self.table = stored_table(self.wing)
        self.min_factor, self.max_factor = min_factor, max_factor
        self.reach = max(int((self.crossings + 1) // 2 * max(1.0, 1.0 / f) + 10) for f in (min_factor, max_factor))
        self.in_size = max(2 * self.reach + 10, 4096)
        self.hist = np.zeros(self.in_size + self.reach, dtype=np.float32)
        self.in_now = self.in_write = self.reach
        self.out_size = int(self.in_size * max_factor + 2.0)
        self.pending = np.zeros(0, dtype=np.float32)
        self.time = float(self.reach)

    def _wing(self, starts, step, end, xi, direction):
        """Sum over one wing for every output: table positions start at `starts` (float64,
        truncated to the index) and advance by `step`; the input walks from xi by direction."""
        v = np.zeros(len(starts), dtype=np.float32)
        at = starts.copy()
        k = 0
        while True:
            idx = at.astype(np.int64)
            live = idx < end
            if not live.any():
                return v
            term = self.table[np.where(live, idx, 0)] * self.hist[np.where(live, xi + direction * k, 0)]
            v = np.where(live, v + term, v)
            at = at + step
            k += 1

    def _produce(self, factor, g, count):
        dt = 1.0 / factor
        end = self.time + count
        positions = []
        p = self.time
        while p < end:
            positions.append(p)
            p += dt
        self.time = p
        pos = np.array(positions, dtype=np.float64)
        xi = pos.astype(np.int64)
        left = pos - np.floor(pos)
        right = 1.0 - left
        if factor >= 1.0:
            # Integer table positions, a whole crossing per input sample.
            ls = np.floor(left * PER_CROSSING)
            rs = np.floor(right * PER_CROSSING)
            step = float(PER_CROSSING)
        else:
            d = min(float(PER_CROSSING), factor * PER_CROSSING)
            ls, rs, step = left * d, right * d, d
        vl = self._wing(ls, step, self.wing, xi, -1)
        vr = self._wing(rs, step, self.wing - 1, xi + 1, +1)
        return g * (vl + vr)

    def process(self, factor, block, last, capacity):
        """Returns (samples written, samples taken) or (None, 0) for -1."""
        used = 0
        written = []
        if factor < self.min_factor or factor > self.max_factor:
            return None, 0
        room = capacity
        if len(self.pending):
            m = min(len(self.pending), room)
            written.append(self.pending[:m])
            room -= m
            self.pending = self.pending[m:]
            if len(self.pending):
                return np.concatenate(written), used
        g = np.float32(self.gain * factor) if factor < 1.0 else self.gain
        while True:
            take = min(self.in_size - self.in_write, len(block) - used)
            self.hist[self.in_write:self.in_write + take] = block[used:used + take]
            used += take
            self.in_write += take
            if last and used == len(block):
                count = self.in_write - self.reach
                self.hist[self.in_write:self.in_write + self.reach] = 0.0
            else:
                count = self.in_write - 2 * self.reach
            if count <= 0:
                break
            y = self._produce(factor, g, count)
            self.time -= count
            self.in_now += count
            creep = int(self.time) - self.reach
            if creep != 0:
                self.time -= creep
                self.in_now += creep
            keep = self.hist[self.in_now - self.reach:self.in_write].copy()
            self.hist[:len(keep)] = keep
            self.in_write = len(keep)
            self.in_now = self.reach
            if len(y) > self.out_size:
                return None, used
            m = min(len(y), room)
            written.append(y[:m])
            room -= m
            self.pending = y[m:]
            if len(self.pending):
                break
        out = np.concatenate(written) if written else np.zeros(0, dtype=np.float32)
        return out, used


def convert(x, high_quality, factor, block, capacity):
    state = State(high_quality, factor, factor)
    n = len(x)
    used = 0
    pieces = []
    while True:
        size = n - used if block == 0 else min(block, n - used)
        y, taken = state.process(factor, x[used:used + size], used + size == n, capacity)
        if y is None:
            raise SystemExit('converter refused')
        used += taken
        pieces.append(y)
        if len(y) == 0 and used == n:
            return np.concatenate(pieces)


def resampl(x, factor, output_length):
    n = len(x)
    produced = int(math.ceil(n * factor))
    capacity = produced + 1000
    out = np.zeros(produced + 1100, dtype=np.float32)
    state = State(True, factor, factor)
    used = done = 0
    while True:
        y, taken = state.process(factor, x[used:], True, min(capacity - done, capacity))
        used += taken
        if y is None:
            break
        out[done:done + len(y)] = y
        done += len(y)
        if len(y) == 0 and used == n:
            break
    result = np.zeros(output_length, dtype=np.float32)
    m = min(produced, output_length)
    result[:m] = out[:m]
    return result


def main(argv):
    cmd = argv[1]
    if cmd == 'table':
        n, cutoff, beta, per = int(argv[2]), float(argv[3]), float(argv[4]), int(argv[5])
        kaiser_table(n, cutoff, beta, per).astype('<f8').tofile(argv[6])
    elif cmd == 'convert':
        x = np.fromfile(argv[2], dtype='<f4')
        for at in range(3, len(argv), 5):
            high_quality, factor = argv[at] != '0', float(argv[at + 1])
            block, capacity, out = int(argv[at + 2]), int(argv[at + 3]), argv[at + 4]
            convert(x, high_quality, factor, block, capacity).astype('<f4').tofile(out)
    elif cmd == 'resampl':
        x = np.fromfile(argv[2], dtype='<f4')
        resampl(x, float(argv[3]), int(argv[4])).astype('<f4').tofile(argv[5])
    else:
        raise SystemExit('unknown command ' + cmd)


if __name__ == '__main__':
    main(sys.argv)
