#!/usr/bin/python3
"""A simulated room between an ALSA playback PCM and an ALSA capture PCM (numpy only).

The PCMs are file PCMs whose files are FIFOs: the playback PCM writes what is played into
--playback (interleaved frames of --playback-channels 32-bit little-endian floats), and the
capture PCM reads what the microphone hears from --capture (interleaved frames of
--capture-channels 32-bit floats). This program reads what is played, convolves each
loudspeaker (playback channel) with its impulse response from the microphone position
currently chosen, sums them into the microphone, adds a faint noise floor (about -90 dBFS)
and writes the result as capture channel 0. The further capture channels carry the noise
floor only, like inputs with nothing plugged in.

Impulse responses: --fixtures holds room_p1.wav, room_p2.wav, ... (32-bit float WAV at --rate,
one channel per loudspeaker). The control file (--control) holds the current position ("1",
"2", ...); it is read again every tick and a change applies to the samples convolved after it,
while what the old position made rings out. "quit" in the control file, or SIGTERM, ends the
program.

Timing. The microphone runs from the wall clock: every tick (--tick-ms) the program writes as
many whole blocks of --block frames as are due since it started, whether or not anything is
played, so the capture device never starves. ALSA's file PCM reads the FIFO once per period
and takes a short read as a whole period (the rest stays silent and the stream slips), so the
FIFO must always hold whole periods: --block must be a multiple of the capture period (the
frames the capture device reads at a time), and a block is written only when it fits whole
into the FIFO (a block that does not fit, because nobody reads, is dropped). The playback
FIFO is drained at the same wall-clock pace, never faster: the room takes only what keeps its
queue at --latency-ms plus a block, so when the player runs ahead the FIFO fills and blocks
it, and the player is paced by this program (the playback FIFO is made 16 KiB, so that what
waits in it stays short). Played frames wait in the queue until the queue
first holds the latency; from then on they reach the microphone frame by frame without gaps,
and silence comes in only when the queue runs dry (nothing played), after which the queue
fills to the latency again. So the delay from playback to capture is steady while something
is played, though not known in advance: it adds the players' and the capture device's
buffering to the room's latency.

--ready FILE is written once both FIFOs are open and the first block is written. The program ends
by itself when the process that started it has gone (a test that died without stopping it).
"""

import argparse
import errno
import fcntl
import os
import signal
import struct
import sys
import termios
import time

import numpy as np

NOISE_DBFS = -90.0
PLAYBACK_FIFO_BYTES = 16384


def read_float_wav(path):
    """The samples (frames x channels, float32) and rate of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s: not a WAV file" % path)
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        tag, size = struct.unpack("<4sI", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("%s: no fmt or data chunk" % path)
    tag, channels, rate, _, _, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise ValueError("%s: not 32-bit float" % path)
    return np.frombuffer(samples, dtype="<f4").reshape(-1, channels).astype(np.float32), rate


class Convolver:
    """Streaming overlap-add of blocks of a fixed length with one of several responses.

    Each block is convolved with the responses of the position current at that block; the
    part of the result beyond the block (the block's ring-out) is added to the next blocks,
    whatever position they use, so a change of position never cuts the old one's tail.
    """

    def __init__(self, rooms, block):
        self.block = block
        length = max(r.shape[0] for r in rooms.values())
        self.fft_size = 1 << int(np.ceil(np.log2(block + length - 1)))
        self.spectra = {p: np.fft.rfft(r, self.fft_size, axis=0) for p, r in rooms.items()}
        self.pending = np.zeros(self.fft_size)

    def process(self, played, position):
        """played: block x loudspeakers; returns the block's microphone samples."""
        spectrum = np.fft.rfft(played, self.fft_size, axis=0)
        self.pending += np.fft.irfft(np.sum(spectrum * self.spectra[position], axis=1), self.fft_size)
        out = self.pending[:self.block].copy()
        self.pending[:-self.block] = self.pending[self.block:]
        self.pending[-self.block:] = 0.0
        return out


class PlayedQueue:
    """What was read from the playback FIFO and is not yet convolved (frames x channels)."""

    def __init__(self, channels, latency):
        self.channels = channels
        self.latency = latency
        self.frames = np.zeros((0, channels), dtype=np.float32)
        self.partial = b""  # bytes of a frame that was only partly read
        self.running = False  # false while the queue fills to the latency

    def add(self, data):
        data = self.partial + data
        whole = len(data) // (4 * self.channels) * 4 * self.channels
        self.partial = data[whole:]
        if whole:
            more = np.frombuffer(data[:whole], dtype="<f4").reshape(-1, self.channels)
            self.frames = np.concatenate((self.frames, more))

    def take(self, n):
        """The next n played frames; silence where nothing is queued."""
        out = np.zeros((n, self.channels), dtype=np.float32)
        if not self.running and len(self.frames) >= self.latency:
            self.running = True
        if self.running:
            k = min(n, len(self.frames))
            out[:k] = self.frames[:k]
            self.frames = self.frames[k:]
            if k < n:
                self.running = False  # ran dry: fill to the latency again before going on
        return out


def read_position(path, current, positions):
    """The position the control file names, "quit", or current when it names none."""
    try:
        with open(path) as f:
            text = f.read().strip()
    except OSError:
        return current
    if text == "quit":
        return text
    try:
        p = int(text)
    except ValueError:
        return current
    return p if p in positions else current


def fifo_queued(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--playback", required=True, help="FIFO the playback PCM writes")
    parser.add_argument("--capture", required=True, help="FIFO the capture PCM reads")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--playback-channels", type=int, default=2)
    parser.add_argument("--capture-channels", type=int, default=2)
    parser.add_argument("--format", default="FLOAT_LE", choices=["FLOAT_LE"], help="sample format of both FIFOs")
    parser.add_argument("--fixtures", required=True, help="folder of room_p<N>.wav")
    parser.add_argument("--control", required=True, help="file holding the position or quit")
    parser.add_argument("--block", type=int, default=960, help="frames per capture write")
    parser.add_argument("--latency-ms", type=float, default=50.0)
    parser.add_argument("--tick-ms", type=float, default=10.0)
    parser.add_argument("--ready", help="file written once the room runs")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    rooms = {}
    for name in sorted(os.listdir(args.fixtures)):
        if name.startswith("room_p") and name.endswith(".wav"):
            samples, rate = read_float_wav(os.path.join(args.fixtures, name))
            if rate != args.rate or samples.shape[1] != args.playback_channels:
                sys.exit("%s: %d Hz, %d channels; wanted %d Hz, %d channels"
                         % (name, rate, samples.shape[1], args.rate, args.playback_channels))
            rooms[int(name[len("room_p"):-len(".wav")])] = samples.astype(np.float64)
    if not rooms:
        sys.exit("no room_p<N>.wav in " + args.fixtures)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    signal.signal(signal.SIGINT, lambda *_: stop.append(True))

    # Read-write, non-blocking: opening never waits for the other side, ALSA's blocking opens
    # of either FIFO never wait for this program, and neither side ever sees an end of file.
    played_fd = os.open(args.playback, os.O_RDWR | os.O_NONBLOCK)
    mic_fd = os.open(args.capture, os.O_RDWR | os.O_NONBLOCK)
    # A player that runs ahead keeps the playback FIFO full: a small FIFO keeps that part of
    # the delay short, while still holding more than a tick's worth of frames.
    fcntl.fcntl(played_fd, fcntl.F_SETPIPE_SZ, PLAYBACK_FIFO_BYTES)
    mic_capacity = fcntl.fcntl(mic_fd, fcntl.F_GETPIPE_SZ)
    block = args.block
    block_bytes = block * args.capture_channels * 4
    if block_bytes > mic_capacity:
        sys.exit("a block of %d frames does not fit the capture FIFO" % block)

    convolver = Convolver(rooms, block)
    queue = PlayedQueue(args.playback_channels, int(round(args.latency_ms * args.rate / 1000.0)))
    rng = np.random.default_rng(args.seed)
    noise = 10.0 ** (NOISE_DBFS / 20.0)
    position = min(rooms)
    tick = args.tick_ms / 1000.0
    start = time.monotonic()
    blocks_written = 0
    dropped = 0
    ready = False
    log = (lambda *a: print(*a, flush=True)) if args.verbose else (lambda *a: None)

    parent = os.getppid()
    while not stop and os.getppid() == parent:
        wanted = read_position(args.control, position, rooms)
        if wanted == "quit":
            break
        if wanted != position:
            log("position", wanted)
            position = wanted
        due = int((time.monotonic() - start) * args.rate) // block + 1 - blocks_written
        # Take from the playback FIFO what this tick's blocks need and what keeps the queue
        # at the latency plus a block: never more, so that a player that runs ahead blocks.
        room_left = queue.latency + block * max(due, 1) - len(queue.frames)
        while room_left > 0:
            try:
                data = os.read(played_fd, room_left * args.playback_channels * 4 - len(queue.partial))
            except OSError as e:
                if e.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    break
                raise
            if not data:
                break
            queue.add(data)
            room_left = queue.latency + block * max(due, 1) - len(queue.frames)
        for _ in range(max(due, 0)):
            mic = convolver.process(queue.take(block), position)
            out = noise * rng.standard_normal((block, args.capture_channels))
            out[:, 0] += mic
            blocks_written += 1
            if mic_capacity - fifo_queued(mic_fd) < block_bytes:
                dropped += 1  # nobody reads: the capture device is closed
                continue
            os.write(mic_fd, out.astype("<f4").tobytes())
        if not ready and blocks_written > 0:
            ready = True
            if args.ready:
                with open(args.ready + ".part", "w") as f:
                    f.write("running\n")
                os.replace(args.ready + ".part", args.ready)
        next_tick = start + (int((time.monotonic() - start) / tick) + 1) * tick
        time.sleep(max(0.0, next_tick - time.monotonic()))

    log("stopped after", blocks_written, "blocks,", dropped, "dropped")
    os.close(played_fd)
    os.close(mic_fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
