#!/usr/bin/python3
"""A simulated room as a client of a running JACK server (numpy and Debian's python3-jack-client).

The client (--name) has one input port per loudspeaker, "loudspeaker_1", "loudspeaker_2", ...:
what a program plays into the room; and --microphones output ports, "microphone" followed by
"input_2", "input_3", ...: what the microphone hears on the first, the noise floor only on the
others, like inputs with nothing plugged in. To a program it is one device that plays and
records. Every period the room convolves what came in on each loudspeaker port with that
loudspeaker's impulse response from the microphone position currently chosen, sums them,
adds a faint noise floor (about -90 dBFS) and writes the result to "microphone".

Impulse responses: --fixtures holds room_p1.wav, room_p2.wav, ... (32-bit float WAV at the
server's rate, one channel per loudspeaker). The control file (--control) holds the current
position ("1", "2", ...); it is read every 10 ms and a change applies from the next period on,
while what the old position made rings out. "quit" in the control file, SIGTERM or the
server's end stops the room.

Timing: the server runs the room and the program in one cycle, so what the program plays in
one period reaches the microphone port in that period or the next (whichever of the two the
server runs first), always the same while the connections stand. The room never starts a
server (it opens its client with no server start) and never connects its ports itself.

--ready FILE is written once the client is active; on exit the room prints one line
"periods N xruns X" with the periods processed and the server's xrun reports.
"""

import argparse
import os
import signal
import sys
import threading
import time

import jack
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from alsa_room import NOISE_DBFS, Convolver, read_float_wav, read_position  # noqa: E402


def load_rooms(folder, rate, loudspeakers):
    rooms = {}
    for name in sorted(os.listdir(folder)):
        if name.startswith("room_p") and name.endswith(".wav"):
            samples, file_rate = read_float_wav(os.path.join(folder, name))
            if file_rate != rate or samples.shape[1] != loudspeakers:
                sys.exit("%s: %d Hz, %d channels; the server runs at %d Hz and the room has %d loudspeakers"
                         % (name, file_rate, samples.shape[1], rate, loudspeakers))
            rooms[int(name[len("room_p"):-len(".wav")])] = samples.astype(np.float64)
    if not rooms:
        sys.exit("no room_p<N>.wav in " + folder)
    return rooms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", help="JACK server name (default: JACK_DEFAULT_SERVER or the default server)")
    parser.add_argument("--name", default="Road room", help="JACK client name")
    parser.add_argument("--loudspeakers", type=int, default=2)
    parser.add_argument("--microphones", type=int, default=2, help="output ports; the first is the microphone")
    parser.add_argument("--fixtures", required=True, help="folder of room_p<N>.wav")
    parser.add_argument("--control", required=True, help="file holding the position or quit")
    parser.add_argument("--ready", help="file written once the room runs")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    try:
        client = jack.Client(args.name, use_exact_name=True, no_start_server=True, servername=args.server)
    except jack.JackError as e:
        sys.exit("the room cannot join the JACK server: %s" % e)
    rooms = load_rooms(args.fixtures, client.samplerate, args.loudspeakers)
    loudspeakers = [client.inports.register("loudspeaker_%d" % (i + 1)) for i in range(args.loudspeakers)]
    microphones = [client.outports.register("microphone" if i == 0 else "input_%d" % (i + 1))
                   for i in range(args.microphones)]

    noise = 10.0 ** (NOISE_DBFS / 20.0)
    rng = np.random.default_rng(args.seed)
    state = {"position": min(rooms), "periods": 0, "xruns": 0, "failure": None,
             "convolver": Convolver(rooms, client.blocksize)}
    stop = threading.Event()

    @client.set_process_callback
    def process(frames):
        try:
            convolver = state["convolver"]
            if convolver.block != frames:
                convolver = state["convolver"] = Convolver(rooms, frames)
            played = np.stack([p.get_array() for p in loudspeakers], axis=1)
            mic = convolver.process(played, state["position"])
            for i, port in enumerate(microphones):
                out = port.get_array()
                out[:] = noise * rng.standard_normal(frames)
                if i == 0:
                    out += mic
            state["periods"] += 1
        except Exception as e:  # noqa: BLE001 - any failure ends the room, reported by main
            state["failure"] = repr(e)
            stop.set()
            raise jack.CallbackExit

    @client.set_xrun_callback
    def xrun(delay):
        state["xruns"] += 1

    @client.set_shutdown_callback
    def shutdown(status, reason):
        state["failure"] = "the JACK server went away: " + reason
        stop.set()

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    client.activate()
    if args.ready:
        with open(args.ready + ".part", "w") as f:
            f.write("running\n")
        os.replace(args.ready + ".part", args.ready)

    while not stop.is_set():
        wanted = read_position(args.control, state["position"], rooms)
        if wanted == "quit":
            break
        state["position"] = wanted
        time.sleep(0.01)

    client.deactivate()
    client.close()
    print("periods %d xruns %d" % (state["periods"], state["xruns"]), flush=True)
    if state["failure"]:
        print(state["failure"], file=sys.stderr, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
