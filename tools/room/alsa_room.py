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

Timing. The room runs from the wall clock: every tick (--tick-ms) it makes as many whole blocks
of --block frames as are due since it started, whether or not anything is played. ALSA's file
PCM reads the FIFO once per period and takes a short read as a whole period (the rest stays
silent and the stream slips), so the FIFO must always hold whole periods: --block must be a
multiple of the capture period (the frames the capture device reads at a time), and a block is
written only when it fits whole into the FIFO. The playback FIFO is drained at the same pace,
never faster: the room takes only what keeps its queue at --latency-ms plus the due blocks, so
a player that runs ahead fills the FIFO and blocks, and is paced by this program (the playback
FIFO is made 16 KiB, so that what waits in it stays short). Played frames wait in the queue
until it first holds the latency; from then on they reach the microphone frame by frame
without gaps. So the delay from playback to capture is steady while something is played,
though not known in advance: it adds the players' and the capture device's buffering to the
room's latency.

A busy machine makes either side late. The room never slips the stream for that: when the
queue runs dry while the player still holds the playback FIFO open, or the capture device has
no room for the next block, the room pauses (and makes up the time after) for up to 1 s. A
longer pause is a glitch: the room prints a line "glitch ..." and goes on as the wall clock
says, filling in silence or dropping the microphone's blocks until the reader takes them again.
The queue starts over (fills to the latency) when it runs dry: the player closed the FIFO, or
after a glitch.

The microphone FIFO is held open for writing only while a capture device has it open for
reading: nothing is written for nobody, and a capture device never reads old audio. The
playback FIFO is held open for reading all the time, so that ALSA's blocking open of it never
waits; the room sees whether a player holds it (a read finds an end of file when none does).

--ready FILE is written once the playback FIFO is open and the room has run its first tick. The
program ends by itself when the process that started it has gone (a test that died without
stopping it).
"""

import argparse
import errno
import fcntl
import os
import select
import signal
import struct
import sys
import termios
import time

import numpy as np

NOISE_DBFS = -90.0
PLAYBACK_FIFO_BYTES = 16384
PAUSE_LIMIT_S = 1.0  # the longest a late player or reader is waited for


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

    def short(self, n):
        """Whether the stream runs and holds fewer than n frames: taking n now would leave a gap."""
        return self.running and len(self.frames) < n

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


class Microphone:
    """The write end of the microphone FIFO, open only while a capture device reads it."""

    def __init__(self, path, block_bytes):
        self.path = path
        self.block_bytes = block_bytes
        self.fd = None
        self.capacity = 0
        self.stuck = False  # the reader took nothing for too long: blocks are dropped
        self.dropped = 0
        self.tail = b""  # what the FIFO has not taken yet of the last block

    def follow_reader(self):
        """Opens the FIFO once a capture device has opened it, closes it once none has."""
        if self.fd is not None:
            events = select.poll()
            events.register(self.fd, select.POLLOUT)
            if any(e & select.POLLERR for _, e in events.poll(0)):
                self.close()
            return
        try:
            self.fd = os.open(self.path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO:  # ENXIO: no reader
                raise
            return
        self.capacity = fcntl.fcntl(self.fd, fcntl.F_GETPIPE_SZ)
        if self.block_bytes > self.capacity:
            sys.exit("a block of %d bytes does not fit the capture FIFO" % self.block_bytes)
        self.stuck = False

    def full(self):
        """Whether a capture device reads but has no room for the next block (and is waited for)."""
        if self.fd is None or self.stuck:
            return False
        return not self.flush() or not self.fits()

    def fits(self):
        return self.capacity - fifo_queued(self.fd) >= self.block_bytes

    def write(self, data):
        """Writes a block whole or drops it whole, so that the stream never slips by a part."""
        if self.fd is None:
            return  # nobody reads: nothing to keep
        if not self.flush() or not self.fits():
            self.dropped += 1
            return
        self.stuck = False
        self.tail = data
        self.flush()

    def flush(self):
        """Writes what the FIFO left of the last block; whether nothing is left of it.

        The free bytes that fits() counts are not always free slots: the kernel fills a pipe in
        page slots, so a block that fits by count can still be taken in part or not at all."""
        while self.tail and self.fd is not None:
            try:
                taken = os.write(self.fd, self.tail)
            except BlockingIOError:
                return False
            except BrokenPipeError:
                self.close()  # the reader has gone; whatever it left in the FIFO goes with it
                break
            self.tail = self.tail[taken:]
        return True

    def close(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self.tail = b""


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

    # The playback FIFO read-only and non-blocking: opening never waits for a player, ALSA's
    # blocking open for writing never waits for this program, and a read tells whether a player
    # holds it (an end of file when none does).
    played_fd = os.open(args.playback, os.O_RDONLY | os.O_NONBLOCK)
    # A player that runs ahead keeps the playback FIFO full: a small FIFO keeps that part of
    # the delay short, while still holding more than a tick's worth of frames.
    fcntl.fcntl(played_fd, fcntl.F_SETPIPE_SZ, PLAYBACK_FIFO_BYTES)
    block = args.block
    block_bytes = block * args.capture_channels * 4
    microphone = Microphone(args.capture, block_bytes)

    convolver = Convolver(rooms, block)
    queue = PlayedQueue(args.playback_channels, int(round(args.latency_ms * args.rate / 1000.0)))
    rng = np.random.default_rng(args.seed)
    noise = 10.0 ** (NOISE_DBFS / 20.0)
    position = min(rooms)
    tick = args.tick_ms / 1000.0
    start = time.monotonic()
    blocks_made = 0
    player_open = False
    paused_since = None  # when the room began to wait for a late player or reader
    ready = False
    log = (lambda *a: print(*a, flush=True)) if args.verbose else (lambda *a: None)

    def glitch(text):
        print("glitch at %.2f s: %s" % (blocks_made * block / args.rate, text), flush=True)

    parent = os.getppid()
    while not stop and os.getppid() == parent:
        wanted = read_position(args.control, position, rooms)
        if wanted == "quit":
            break
        if wanted != position:
            log("position", wanted)
            position = wanted
        microphone.follow_reader()
        due = int((time.monotonic() - start) * args.rate) // block + 1 - blocks_made
        # Take from the playback FIFO what the due blocks need and what keeps the queue at the
        # latency plus a block: never more, so that a player that runs ahead blocks.
        room_left = queue.latency + block * max(due, 1) - len(queue.frames)
        while room_left > 0:
            try:
                data = os.read(played_fd, room_left * args.playback_channels * 4 - len(queue.partial))
            except OSError as e:
                if e.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    player_open = True
                    break
                raise
            player_open = bool(data)
            if not data:
                break
            queue.add(data)
            room_left = queue.latency + block * max(due, 1) - len(queue.frames)
        paused = False
        for _ in range(max(due, 0)):
            late_player = player_open and queue.short(block)
            late_reader = microphone.full()
            if late_player or late_reader:
                now = time.monotonic()
                if paused_since is None:
                    paused_since = now
                if now - paused_since < PAUSE_LIMIT_S:
                    paused = True
                    break
                # Waited long enough: on as the wall clock says, from now on.
                if late_player:
                    glitch("the player was late by more than %g s; silence fills in" % PAUSE_LIMIT_S)
                if late_reader:
                    glitch("the capture device took nothing for %g s; blocks are dropped" % PAUSE_LIMIT_S)
                    microphone.stuck = True
                start += now - paused_since
            paused_since = None
            mic = convolver.process(queue.take(block), position)
            out = noise * rng.standard_normal((block, args.capture_channels))
            out[:, 0] += mic
            blocks_made += 1
            microphone.write(out.astype("<f4").tobytes())
        if not ready:
            ready = True
            if args.ready:
                with open(args.ready + ".part", "w") as f:
                    f.write("running\n")
                os.replace(args.ready + ".part", args.ready)
        if paused:
            time.sleep(min(tick, 0.002))
            continue
        next_tick = start + (int((time.monotonic() - start) / tick) + 1) * tick
        time.sleep(max(0.0, next_tick - time.monotonic()))

    log("stopped after", blocks_made, "blocks,", microphone.dropped, "dropped")
    os.close(played_fd)
    microphone.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
