#!/usr/bin/python3
"""The simulated room's program (tools/room/alsa_room.py) between a late player and a late reader.

road_room_pacing.py ROOM_PROGRAM
    Runs the room on FIFOs of its own, with a room whose loudspeaker 0 reaches the microphone
    unchanged (a unit impulse), and plays and records the FIFOs directly, as the ALSA file PCMs
    do. Ends with 0 when all of these hold, else says which did not:
      - what was played while no capture device read is never heard by one that opens later;
      - a player that stops for 0.4 s in the middle of its stream and a reader that stops for
        0.4 s leave the stream whole: the recording is what was played, at one steady delay,
        sample for sample (within the room's noise floor), and the room reports no glitch;
      - a reader that stops for 1.5 s is reported as a glitch;
      - the microphone FIFO takes each block whole or drops it whole, also with blocks that do
        not fill the kernel's page slots evenly and a reader that takes half blocks.
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from scipy.io import wavfile

RATE = 48000
BLOCK = 960
FRAME_BYTES = 2 * 4  # two channels of float32, both FIFOs


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail("no " + what + " within %g s" % seconds)
        time.sleep(0.01)


class Reader(threading.Thread):
    """A capture device: opens the microphone FIFO and reads blocks, stalling where asked."""

    def __init__(self, path, blocks, stall_after=None, stall_s=0.0):
        super().__init__(daemon=True)
        self.path, self.blocks, self.stall_after, self.stall_s = path, blocks, stall_after, stall_s
        self.data = bytearray()
        self.read_blocks = 0

    def run(self):
        fd = os.open(self.path, os.O_RDONLY)  # waits for the room to open it for writing
        try:
            while self.read_blocks < self.blocks:
                chunk = os.read(fd, BLOCK * FRAME_BYTES * (self.read_blocks + 1) - len(self.data))
                if not chunk:
                    break
                self.data += chunk
                if len(self.data) == BLOCK * FRAME_BYTES * (self.read_blocks + 1):
                    self.read_blocks += 1
                    if self.read_blocks == self.stall_after:
                        time.sleep(self.stall_s)
        finally:
            os.close(fd)

    def channel0(self):
        return np.frombuffer(bytes(self.data), dtype="<f4").reshape(-1, 2)[:, 0]


def play(path, signal, stall_after=None, stall_s=0.0, stop=None):
    """A player: writes signal (frames x 2) block by block, paced by the room, then closes."""
    with open(path, "wb", buffering=0) as f:
        for i in range(0, len(signal), BLOCK):
            if stop is not None and stop.is_set():
                break
            f.write(signal[i:i + BLOCK].astype("<f4").tobytes())
            if i // BLOCK + 1 == stall_after:
                time.sleep(stall_s)


def stereo(channel0):
    out = np.zeros((len(channel0), 2), dtype=np.float32)
    out[:, 0] = channel0
    return out


def check_blocks_stay_whole(room_program, tmp):
    """Blocks of 3,840 bytes fill a 64 KiB FIFO's 16 page slots before its byte count says full."""
    spec = importlib.util.spec_from_file_location("alsa_room", room_program)
    room = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(room)
    path = os.path.join(tmp, "whole.fifo")
    os.mkfifo(path)
    reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    block = 3840
    microphone = room.Microphone(path, block)
    microphone.follow_reader()
    if microphone.fd is None:
        fail("the microphone did not open its FIFO for a reader")
    received = bytearray()

    def take(size):
        try:
            received.extend(os.read(reader, size))
        except BlockingIOError:
            pass

    for k in range(40):  # nobody reads for the first 40 blocks, then half blocks are taken
        microphone.write(np.full(block // 4, k, dtype="<f4").tobytes())
    for k in range(40, 200):
        take(block // 2)
        if not microphone.full():
            microphone.write(np.full(block // 4, k, dtype="<f4").tobytes())
    while microphone.tail:
        take(block)
        microphone.flush()
    take(1 << 20)
    microphone.close()
    os.close(reader)
    if len(received) % block:
        fail("the microphone FIFO holds %d bytes, not whole blocks of %d" % (len(received), block))
    values = np.frombuffer(bytes(received), dtype="<f4").reshape(-1, block // 4)
    if not (values == values[:, :1]).all() or (np.diff(values[:, 0]) <= 0).any():
        fail("a block reached the reader in part or out of order")
    print("blocks of %d bytes: %d arrived whole, %d dropped whole" % (block, len(values), microphone.dropped))


def main():
    room_program = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        check_blocks_stay_whole(room_program, tmp)
    rng = np.random.default_rng(5)
    with tempfile.TemporaryDirectory() as tmp:
        fixtures = os.path.join(tmp, "fixtures")
        os.mkdir(fixtures)
        impulse = np.zeros((64, 2), dtype=np.float32)
        impulse[0, 0] = 1.0
        wavfile.write(os.path.join(fixtures, "room_p1.wav"), RATE, impulse)
        playback, capture = os.path.join(tmp, "play.fifo"), os.path.join(tmp, "mic.fifo")
        os.mkfifo(playback)
        os.mkfifo(capture)
        control, ready, output = (os.path.join(tmp, n) for n in ("control", "ready", "output"))
        with open(control, "w") as f:
            f.write("1\n")
        with open(output, "w") as out:
            room = subprocess.Popen([sys.executable, room_program, "--playback", playback, "--capture", capture,
                                     "--rate", str(RATE), "--fixtures", fixtures, "--control", control,
                                     "--ready", ready, "--block", str(BLOCK)], stdout=out)
        try:
            wait_for(lambda: os.path.exists(ready) or room.poll() is not None, 20, "ready room")
            if room.poll() is not None:
                fail("the room ended with %d before it ran" % room.returncode)

            def printed():
                with open(output) as f:
                    return [line.strip() for line in f if line.startswith("glitch")]

            # What is played while nobody records is not heard by a capture device opened later.
            play(playback, stereo(0.5 * np.ones(RATE // 2, dtype=np.float32)))
            time.sleep(0.3)  # the room takes what is left in the FIFOs; none of it may wait for a reader
            quiet = Reader(capture, 10)
            quiet.start()
            quiet.join(30)
            if quiet.read_blocks < 10:
                fail("the first reader read %d blocks of 10" % quiet.read_blocks)
            if np.max(np.abs(quiet.channel0())) > 1e-3:
                fail("a capture device opened later heard what was played before it: peak %g"
                     % np.max(np.abs(quiet.channel0())))

            # A player and a reader that each stop for 0.4 s in the middle of the stream.
            played = (0.25 * rng.standard_normal(200 * BLOCK)).astype(np.float32)
            reader = Reader(capture, 260, stall_after=120, stall_s=0.4)
            reader.start()
            wait_for(lambda: reader.read_blocks > 0, 20, "block for the second reader")
            play(playback, stereo(played), stall_after=50, stall_s=0.4)
            reader.join(60)
            if reader.read_blocks < 260:
                fail("the second reader read %d blocks of 260" % reader.read_blocks)
            recorded = reader.channel0().astype(np.float64)
            n = len(recorded) + len(played)
            size = 1 << int(np.ceil(np.log2(n)))
            correlation = np.fft.irfft(np.fft.rfft(recorded, size) * np.conj(np.fft.rfft(played, size)), size)
            lag = int(np.argmax(correlation[:len(recorded) - len(played) + 1]))
            residual = recorded[lag:lag + len(played)] - played
            worst = float(np.max(np.abs(residual)))
            print("delay %d frames; largest difference %.3g" % (lag, worst))
            if worst > 1e-3:
                at = int(np.argmax(np.abs(residual) > 1e-3))
                fail("the stream slipped: the recording leaves what was played at frame %d of %d" % (at, len(played)))
            if printed():
                fail("glitches where the room should have waited: " + "; ".join(printed()))

            # A reader that stops for 1.5 s: more than the room waits.
            stop = threading.Event()
            long_stall = Reader(capture, 200, stall_after=20, stall_s=1.5)
            long_stall.start()
            player = threading.Thread(target=play, args=(playback, stereo(played)), kwargs={"stop": stop}, daemon=True)
            player.start()
            wait_for(lambda: printed(), 30, "glitch line for a reader that stopped for 1.5 s")
            print(printed()[0])
            stop.set()
            long_stall.join(30)
            player.join(30)
        finally:
            with open(control + ".part", "w") as f:
                f.write("quit\n")
            os.replace(control + ".part", control)
            try:
                room.wait(10)
            except subprocess.TimeoutExpired:
                room.kill()
                room.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
