#!/usr/bin/python3
"""A processor of the TCP device protocol for tests, written from the protocol text.

Envelope: magic 21 01 FF, payload length (uint32 BE), type id (int32 BE), checksum (int32 BE:
h = h * 31 + byte over the payload, mod 2^32), payload (protobuf). The message classes are
made at run time by protoc --python_out from the same halvoio.proto the tool builds from.

It listens on 127.0.0.1 (or the address given, e.g. inside a test's network namespace), serves
one client at a time and ends by itself after --max-seconds. The reports come from a scenario
file (JSON: text-format messages under "protocolInfo", "unit", "topologyInfo", "stimulusInfo",
"volume", "channelAttenuation", "activeFilterSlot", "filteringState", "stimulusState"; a
request whose report is missing is answered with Acknowledge ok=false; "ignoreRequests" lists
report keys whose requests get no answer at all, "ackRequests" report keys answered with
Acknowledge ok=true instead). Commands are answered with Acknowledge ok=true, except those
named in "rejectCommands" (message name -> error text), which are always refused. In measurement mode StartStimulus streams AudioData: the sweep its
StimulusInfo text describes (keys fStart, fStop, length in samples; 20 Hz, 20 kHz and one
second when absent) convolved with the scenario's "roomImpulseResponse" (list of floats),
delayed by "latencySamples", "packetSamples" values a packet. Filter downloads are reassembled;
every completed block is logged and written to --record-dir.

With --room ROOM (a .npy array, one impulse response per output channel, or a folder of one room
per listening position, and --room-control FILE naming the position; tools/room/room_capture.py)
it is a processor in a room instead: from OperationModeInfo measurement to audition it streams its
microphone in real time at the mode's rate ("packetSamples" a packet), and StartStimulus plays
its log sweep (described by the StimulusInfo text of that type and rate: StartFreq, EndFreq,
Length, Silence, FadeOutTailHz) on each listed channel in turn, one sweep and its silence each,
"latencySamples" after it arrives; the microphone hears each through that channel's room
response. StimulusState then tells whether the sweeps still play; StopStimulus ends them.

Output numbers: a processor names its outputs by the channelIndex each carries in the unit's
list, not by their place in it. StartStimulus channels and FilterData channelIndices are these
numbers; a command naming a number no output carries is refused (Acknowledge ok=false, "Output N
is not an output of this processor") and nothing is played or taken. The room's loudspeakers are
the outputs in list order: row k of the room is the k-th listed output, whatever its number.
--crossed-indices gives the first two listed outputs each other's number (FL, listed first,
becomes 1 and FR 0), the numbering of a processor whose list does not follow its numbers.
--room-modes builds a room instead of --room: one loudspeaker per ";"-separated list of mode
frequencies ("55,230;90,380"), each a direct sound after 2 ms through a +10 dB peak (Q 6) per
mode, 0.5 s long; with --record-dir it is kept there as room.npy for a judge.

The processor's slot list is the filterSlots of the first device of "unit", and a Unit request
reports it as it stands. A download changes it only once every byte LoadFilter announced has
arrived: the slot then holds the set (its name, occupied). A DownloadCancelled, a new LoadFilter
or a lost connection discards a download that is not complete; RemoveFilter empties its slot.

Standard output, one line per fact, flushed at once:
  tcp-port N                  where it listens
  connected / closed          a client came or went
  recv NAME TEXT              every received message (text format on one line); a FilterDataChunk
                              as "recv FilterDataChunk slot=S offset=O size=N envelope=E t=SECONDS"
  block slot=S name=N rate=R size=Z crc=XXXXXXXX file=PATH
                              (next to PATH, PATH.json: {"slot", "rate", "channels"}, the
                              output numbers the block's FilterData named, in order)
  stored slot=S name=N        a download completed and its slot now holds the set
  discarded slot=S bytes=B    a download that had not completed was given up
  slots JSON                  answer to "slots": [{"name": N, "occupied": true|false}, ...]
  audio packets=N samples=M   a stream ended
  room play channels=C start=S kind=sweep|noise sounding=0|1
                              a stimulus scheduled in the room at stream position S; sounding=1
                              when another one still sounded (its room tail aside) as it began
  dropped REASON              an envelope the emulator refused
Standard input, one command a line (faults apply to what the emulator sends next):
  fragments 0|1               write envelopes in random small pieces
  truncated                   next envelope breaks off after half its payload
  overlong                    send one envelope announcing 40,000 payload bytes, with them
  badsum                      next envelope carries a wrong checksum
  noack N                     leave the next N commands without an answer
  noack-for NAME N            leave the next N commands NAME without an answer
  quiet 0|1                   leave out (1) or write (0) the recv and block lines
  burst RATE SECONDS SAMPLES  stream AudioData of SAMPLES values, RATE packets a second, numbered from 0
  reject TEXT                 answer the next command with ok=false and TEXT
  lateack MS                  answer the next command MS milliseconds late
  stall MS                    neither read nor answer for MS milliseconds
  disconnect-after N          close the connection after N more filter chunks
  slots                       write the slot list
  send NAME TEXT              send a message given in text format
  raw HEX                     write bytes as they are
  close                       close the client connection
  quit
"""

import argparse
import importlib
import json
import math
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

# Before numpy loads: its linear-algebra library would start a pool of workers that spin for work
# on every core, taking them from the client this emulator serves. Its sums here are small.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402 - after the thread count is set

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "room"))

MAGIC = b"\x21\x01\xff"
MAX_ENVELOPE = 32767

TYPE_IDS = {
    "Acknowledge": 766818531, "ProtocolInfo": -471183873, "Unit": -1468959459, "TopologyInfo": -1993490858,
    "StimulusInfo": -1288712543, "StimulusState": -1285973762, "Pong": -1469107311,
    "LoadFilterProgress": 1039588388, "SpeakerPresenceInformation": -524113525, "Request": 1032848470,
    "ActiveFilterSlot": -885950635, "ChannelAttenuation": -1100052992, "FilteringState": -1751556704,
    "Volume": 1403846771, "OperationModeInfo": 1820995711, "StartStimulus": -740706493,
    "StopStimulus": -263918347, "LoadFilter": -192250665, "FilterChannel": 1925599986, "FilterData": -1147504613,
    "FilterDataChunk": 1814336274, "DownloadCancelled": -804561232, "RemoveFilter": -1867829323,
    "AudioData": -76291929, "Ping": -1469113077, "Filter": 940238033, "StartStimulusGeneric": 1534773524,
    "AudioDataInfo": 1742212597,
}
NAMES = {v: k for k, v in TYPE_IDS.items()}
COMMANDS = {"ActiveFilterSlot", "ChannelAttenuation", "FilteringState", "Volume", "OperationModeInfo",
            "StartStimulus", "StopStimulus", "LoadFilter", "FilterChannel", "FilterData", "FilterDataChunk",
            "DownloadCancelled", "RemoveFilter"}
REPORT_OF_REQUEST = ["unit", "volume", "channelAttenuation", "activeFilterSlot", "stimulusState",
                     "filteringState", "topologyInfo", "stimulusInfo", "protocolInfo"]

out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def _weights(count):
    """31^(count - 1 - j) mod 2^32 for j = 0 .. count - 1: the weight of each byte of a run of count."""
    powers = np.full(count, 31, dtype=np.uint32)
    powers[0] = 1
    return np.multiply.accumulate(powers, dtype=np.uint32)[::-1].copy()


WEIGHTS = _weights(MAX_ENVELOPE)


def checksum(payload):
    """h = h * 31 + byte over the payload, mod 2^32, as the sum of each byte times 31 to the power
    of the bytes after it; the dot product wraps in uint32 like the running sum. Longer payloads go
    in runs: h(a + b) = h(a) * 31^len(b) + h(b)."""
    data = np.frombuffer(payload, dtype=np.uint8)
    if len(data) <= MAX_ENVELOPE:
        return int(np.dot(data, WEIGHTS[MAX_ENVELOPE - len(data):]))
    h = 0
    for start in range(0, len(data), MAX_ENVELOPE):
        run = data[start:start + MAX_ENVELOPE]
        h = (h * pow(31, len(run), 1 << 32) + int(np.dot(run, WEIGHTS[MAX_ENVELOPE - len(run):]))) & 0xFFFFFFFF
    return h


def load_classes(proto):
    out = tempfile.mkdtemp(prefix="halvoio_emu_")
    subprocess.run(["protoc", "-I", os.path.dirname(os.path.abspath(proto)), "--python_out=" + out,
                    os.path.abspath(proto)], check=True)
    sys.path.insert(0, out)
    return importlib.import_module("halvoio_pb2")


class Processor:
    def __init__(self, pb, scenario, record_dir, deadline, room_file="", room_control="", crossed=False):
        from google.protobuf import text_format
        self.pb = pb
        self.text_format = text_format
        self.scenario = scenario
        self.record_dir = record_dir
        self.deadline = deadline
        self.client = None
        self.send_lock = threading.Lock()
        self.faults = {"fragments": False, "truncated": False, "badsum": False, "noack": 0, "reject": None,
                       "lateack": 0, "stall_until": 0.0, "disconnect_after": None, "noack_for": {}}
        self.quiet = False
        self.reports = {}
        for key in REPORT_OF_REQUEST:
            if key in scenario:
                cls = getattr(pb, key[0].upper() + key[1:])
                self.reports[key] = text_format.Parse(scenario[key], cls())
        self.measuring = False
        self.measure_rate = 0
        self.streaming = threading.Event()
        self.download = None
        self.blocks = 0
        self.room = None
        self.room_stop = None
        # Looked up once: a download passes through here for every chunk.
        self.classes = {name: getattr(pb, name) for name in TYPE_IDS if hasattr(pb, name)}
        self.on_command = {name: getattr(self, "on_" + name) for name in COMMANDS if hasattr(self, "on_" + name)}
        # The plain acknowledge of every command, framed once: a download answers each chunk with it.
        self.ok_ack = self.envelope("Acknowledge", pb.Acknowledge(ok=True).SerializeToString())
        if crossed:
            outputs = self.reports["unit"].devices[0].outputChannels
            outputs[0].channelIndex, outputs[1].channelIndex = 1, 0
        if room_file:
            from room_capture import RoomCapture
            self.room = RoomCapture(room_file, room_control or None)

    # --- sending -----------------------------------------------------------------------------
    def envelope(self, name, payload):
        body = struct.pack(">Ii", len(payload), TYPE_IDS[name])
        summed = checksum(payload)
        if self.faults["badsum"]:
            self.faults["badsum"] = False
            summed ^= 1
        data = MAGIC + body + struct.pack(">I", summed) + payload
        if self.faults["truncated"]:
            self.faults["truncated"] = False
            data = data[:15 + len(payload) // 2]
        return data

    def write(self, data):
        """True once every byte is out; False when there is no client or the socket failed."""
        with self.send_lock:
            if self.client is None:
                return False
            try:
                if self.faults["fragments"]:
                    i = 0
                    while i < len(data):
                        n = random.randint(1, 7)
                        self.send_whole(data[i:i + n])
                        i += n
                        time.sleep(0.0005)
                else:
                    self.send_whole(data)
                return True
            except OSError:
                return False

    def send_whole(self, data):
        """Waits for room in the send buffer as long as the run lasts.

        The client socket's 0.2 s time-out serves the reading loop; sendall would apply it to the
        whole write and give up with an unknown part of it unsent whenever the tool reads slower
        than the emulator writes (a burst on a loaded machine). TCP loses nothing, so neither may
        the processor it stands for.
        """
        view = memoryview(data)
        while view:
            try:
                sent = self.client.send(view)
            except socket.timeout:
                if time.time() > self.deadline:
                    raise
                continue
            view = view[sent:]

    def send(self, name, message):
        self.write(self.envelope(name, message.SerializeToString()))

    def ack(self, ok=True, text=None, name=None):
        if self.faults["noack_for"].get(name, 0) > 0:
            self.faults["noack_for"][name] -= 1
            say("noack " + name)
            return
        if self.faults["noack"] > 0:
            self.faults["noack"] -= 1
            say("noack")
            return
        if self.faults["reject"] is not None:
            ok, text = False, self.faults["reject"]
            self.faults["reject"] = None
        if self.faults["lateack"] > 0:
            time.sleep(min(self.faults["lateack"], 10000) / 1000.0)
            self.faults["lateack"] = 0
        if ok and not text and not self.faults["badsum"] and not self.faults["truncated"]:
            self.write(self.ok_ack)
            return
        a = self.pb.Acknowledge(ok=ok)
        if text:
            a.errorMessage = text
        self.send("Acknowledge", a)

    # --- receiving ---------------------------------------------------------------------------
    def handle(self, type_id, payload, envelope_size=0):
        name = NAMES.get(type_id)
        if name is None:
            say("dropped unknown-id %d" % type_id)
            return
        message = self.classes[name]()
        try:
            message.ParseFromString(payload)
        except Exception as e:  # noqa: BLE001 - a broken payload is logged, never fatal
            say("dropped parse %s %s" % (name, e))
            return
        if self.quiet:
            pass
        elif name == "FilterDataChunk":
            say("recv FilterDataChunk slot=%d offset=%d size=%d envelope=%d t=%.3f" % (
                message.slotIndex, message.dataOffset, sum(len(d) for d in message.data), envelope_size,
                time.monotonic()))
        else:
            say("recv %s %s" % (name, self.text_format.MessageToString(message, as_one_line=True)))
        if name == "Request":
            key = REPORT_OF_REQUEST[message.requestType]
            report = self.reports.get(key)
            if key == "stimulusState" and self.room is not None:
                self.send("StimulusState", self.pb.StimulusState(isPlaying=self.room.is_playing(),
                                                                  progress=self.room.progress()))
            elif key in self.scenario.get("ignoreRequests", []):
                say("ignored " + key)
            elif key in self.scenario.get("ackRequests", []):
                self.ack(True)
            elif report is None:
                self.ack(False, "no " + key)
            else:
                self.send(type(report).__name__, report)
        elif name == "Ping":
            self.send("Pong", self.pb.Pong())
        elif name in COMMANDS:
            unknown = self.unknown_output(message)
            if unknown is not None:
                self.ack(False, "Output %d is not an output of this processor" % unknown, name)
                return
            on_command = self.on_command.get(name)
            if on_command is not None:
                on_command(message)
            if name == "FilterDataChunk" and self.faults["disconnect_after"] is not None:
                self.faults["disconnect_after"] -= 1
                if self.faults["disconnect_after"] < 0:
                    self.faults["disconnect_after"] = None
                    self.close_client()
                    return
            refused = self.scenario.get("rejectCommands", {}).get(name)
            if refused is not None:
                self.ack(False, refused, name)
            else:
                self.ack(name=name)

    def output_numbers(self):
        """The number each listed output carries, in list order."""
        unit = self.reports.get("unit")
        if unit is None or not len(unit.devices):
            return []
        return [o.channelIndex for o in unit.devices[0].outputChannels]

    def unknown_output(self, m):
        """The first output number a stimulus or a filter block names that no output carries, or None."""
        named = list(m.channels) if hasattr(m, "channels") else list(getattr(m, "channelIndices", []))
        if not named:
            return None  # a download's chunks name no output: nothing to look up for them
        carried = set(self.output_numbers())
        return next((n for n in named if n not in carried), None)

    def on_Volume(self, m):
        self.reports["volume"] = m

    def on_ChannelAttenuation(self, m):
        self.reports["channelAttenuation"] = m

    def on_ActiveFilterSlot(self, m):
        self.reports["activeFilterSlot"] = m

    def on_FilteringState(self, m):
        self.reports["filteringState"] = m

    def on_OperationModeInfo(self, m):
        self.measuring = m.mode == self.pb.OperationMode_kMeasurement
        if self.measuring:
            self.measure_rate = m.sampleRate
        else:
            self.streaming.clear()
        if self.room is not None:
            self.stop_room_stream()
            if self.measuring:
                self.room_stop = threading.Event()
                threading.Thread(target=self.room_stream, args=(m.sampleRate or 48000, self.room_stop),
                                 daemon=True).start()

    def on_StartStimulus(self, m):
        if self.room is not None:
            if self.measuring:
                self.play_in_room(m)
        elif self.measuring:
            self.streaming.set()
            threading.Thread(target=self.stream, args=(m.stimulusType, m.sampleRate), daemon=True).start()

    def on_StopStimulus(self, m):
        self.streaming.clear()
        if self.room is not None:
            self.room.stop()

    def slot_list(self):
        unit = self.reports.get("unit")
        return unit.devices[0].filterSlots if unit is not None and len(unit.devices) else []

    def discard_download(self):
        if self.download is not None:
            say("discarded slot=%d bytes=%d" % (self.download["slot"], self.download["received"]))
            self.download = None

    def on_LoadFilter(self, m):
        self.discard_download()
        self.download = {"slot": m.slotIndex, "name": m.filter.name, "block": None,
                         "total": m.filter.totalNoOfBytes, "received": 0, "complete": 0}

    def on_DownloadCancelled(self, m):
        self.discard_download()

    def on_RemoveFilter(self, m):
        slots = self.slot_list()
        if m.slotIndex < len(slots):
            slots[m.slotIndex].isOccupied = False
            slots[m.slotIndex].ClearField("name")

    def on_FilterData(self, m):
        if self.download is not None:
            self.download["block"] = {"rate": m.sampleRate, "size": m.sizeBytes, "data": bytearray(m.sizeBytes),
                                      "channels": list(m.channelIndices)}

    def on_FilterDataChunk(self, m):
        block = self.download and self.download["block"]
        if not block:
            return
        for piece in m.data[:1]:
            end = min(m.dataOffset + len(piece), block["size"])
            block["data"][m.dataOffset:end] = piece[:end - m.dataOffset]
            self.download["received"] += max(0, end - m.dataOffset)
            if end == block["size"] and not block.get("whole"):
                block["whole"] = True
                self.blocks += 1
                path = os.path.join(self.record_dir, "block_%d.bin" % self.blocks) if self.record_dir else ""
                if path:
                    with open(path, "wb") as f:
                        f.write(block["data"])
                    with open(path + ".json", "w") as f:
                        json.dump({"slot": self.download["slot"], "rate": block["rate"],
                                   "channels": block["channels"]}, f)
                if not self.quiet:
                    say("block slot=%d name=%s rate=%d size=%d crc=%08X file=%s" % (
                        self.download["slot"], self.download["name"], block["rate"], block["size"],
                        zlib.crc32(bytes(block["data"])) & 0xFFFFFFFF, path))
                # Retried chunks arrive twice: completion counts whole blocks, not bytes received.
                self.download["complete"] += block["size"]
                if self.download["complete"] >= self.download["total"]:
                    self.store_download()

    def store_download(self):
        slots = self.slot_list()
        slot, name = self.download["slot"], self.download["name"]
        self.download = None
        if slot < len(slots):
            slots[slot].name = name
            slots[slot].isOccupied = True
        say("stored slot=%d name=%s" % (slot, name))

    # --- audio -------------------------------------------------------------------------------
    def stimulus_text(self, kind, rate):
        info = self.reports.get("stimulusInfo")
        for e in (info.stimulusInformation if info else []):
            if e.stimulus == kind and e.sampleRate == rate:
                return e.information
        return ""

    def stream(self, kind, rate):
        pairs = dict(p.split("=", 1) for p in self.stimulus_text(kind, rate).split(";") if p.count("=") == 1)
        rate = rate or 48000
        f1 = float(pairs.get("fStart", 20))
        f2 = float(pairs.get("fStop", 20000))
        n = int(pairs.get("length", rate))
        k = math.log(f2 / f1)
        sweep = [math.sin(2 * math.pi * f1 * n / rate / k * (math.exp(i / n * k) - 1)) for i in range(n)]
        ir = self.scenario.get("roomImpulseResponse", [1.0])
        out = [0.0] * (int(self.scenario.get("latencySamples", 0)) + n + len(ir) - 1)
        base = int(self.scenario.get("latencySamples", 0))
        for j, h in enumerate(ir):
            if h != 0.0:
                for i, s in enumerate(sweep):
                    out[base + i + j] += h * s
        per = int(self.scenario.get("packetSamples", 480))
        packets = 0
        for start in range(0, len(out), per):
            if not self.streaming.is_set() or time.time() > self.deadline:
                break
            self.send("AudioData", self.pb.AudioData(packetNumber=packets, data=out[start:start + per]))
            packets += 1
        self.streaming.clear()
        say("audio packets=%d samples=%d" % (packets, len(out)))

    def play_in_room(self, m):
        from room_capture import description_pairs, log_sweep, noise
        rate = m.sampleRate or self.measure_rate or 48000
        pairs = description_pairs(self.stimulus_text(m.stimulusType, rate))
        if m.stimulusType == self.pb.Stimulus_kNoise:
            sweep = noise(int(pairs.get("Length", rate)))  # the test signal: a second of noise per entry
        else:
            sweep = log_sweep(int(pairs.get("Length", rate)), float(pairs.get("StartFreq", 20)),
                              float(pairs.get("EndFreq", 20000)), rate, float(pairs.get("FadeOutTailHz", 0)))
        rows = self.output_numbers()
        played = self.room.play(sweep, int(pairs.get("Silence", 0)), [rows.index(c) for c in m.channels],
                                int(self.scenario.get("latencySamples", 0)))
        say("room play channels=%s start=%d kind=%s sounding=%d" % (
            ",".join(str(c) for c in m.channels), played.start,
            "noise" if m.stimulusType == self.pb.Stimulus_kNoise else "sweep", played.sounding_before))

    def room_stream(self, rate, stop):
        """The microphone in real time, from measurement mode until audition (or the end of the client)."""
        from room_capture import Pacer
        per = int(self.scenario.get("packetSamples", 480))
        self.room.reset()
        pacer = Pacer(rate)
        packets = 0
        while time.time() < self.deadline and self.client is not None:
            if not pacer.wait((packets + 1) * per, stop):
                break
            block = self.room.next_block(per)
            self.send("AudioData", self.pb.AudioData(packetNumber=packets, data=block.tolist()))
            packets += 1
        say("room stream packets=%d" % packets)

    def stop_room_stream(self):
        if self.room_stop is not None:
            self.room_stop.set()
            self.room_stop = None

    def burst(self, rate, seconds, samples):
        """AudioData numbered from 0 at a steady rate; the payload after the number is encoded once."""
        values = self.pb.AudioData(data=[((i % 97) - 48) / 64.0 for i in range(samples)]).SerializePartialToString()
        values_sum = checksum(values)
        scale = pow(31, len(values), 1 << 32)
        count = int(rate * seconds)
        begin = time.monotonic()
        sent = 0
        while sent < count and time.time() < self.deadline and self.client is not None:
            due = min(count, int((time.monotonic() - begin) * rate) + 1)
            batch = []
            for number in range(sent, due):
                head = self.pb.AudioData(packetNumber=number).SerializeToString()
                # The checksum of head + values, from the parts: h(a + b) = h(a) * 31^len(b) + h(b).
                summed = (checksum(head) * scale + values_sum) & 0xFFFFFFFF
                batch.append(MAGIC + struct.pack(">IiI", len(head) + len(values), TYPE_IDS["AudioData"], summed)
                             + head + values)
            if not self.write(b"".join(batch)):
                break  # the client went: what it never got is not counted as sent
            sent = due
            time.sleep(0.001)
        say("burst packets=%d seconds=%.3f" % (sent, time.monotonic() - begin))

    # --- connection --------------------------------------------------------------------------
    def close_client(self):
        with self.send_lock:
            if self.client is not None:
                try:
                    self.client.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.client.close()
                self.client = None
                self.streaming.clear()
                self.stop_room_stream()
                self.discard_download()

    def serve_client(self, client):
        buf = bytearray()
        client.settimeout(0.2)
        while time.time() < self.deadline:
            if time.time() < self.faults["stall_until"]:
                time.sleep(0.01)
                continue
            try:
                chunk = client.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            # Envelopes are cut at a moving position; the bytes used are dropped once per receive.
            pos = 0
            while True:
                start = buf.find(MAGIC, pos)
                if start < 0:
                    pos = max(pos, len(buf) - 2)
                    break
                pos = start
                if len(buf) - pos < 15:
                    break
                length, type_id, summed = struct.unpack_from(">IiI", buf, pos + 3)
                if 15 + length > MAX_ENVELOPE:
                    say("dropped length %d" % length)
                    pos += 1
                    continue
                if len(buf) - pos < 15 + length:
                    break
                payload = bytes(buf[pos + 15:pos + 15 + length])
                pos += 15 + length
                if checksum(payload) != summed:
                    say("dropped checksum")
                    continue
                self.handle(type_id, payload, 15 + length)
                if self.client is None:
                    return
            del buf[:pos]

    def command(self, line):
        parts = line.strip().split(" ", 2)
        cmd = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if cmd == "fragments":
            self.faults["fragments"] = arg == "1"
        elif cmd == "truncated":
            self.faults["truncated"] = True
        elif cmd == "badsum":
            self.faults["badsum"] = True
        elif cmd == "overlong":
            payload = bytes(40000)
            self.write(MAGIC + struct.pack(">IiI", len(payload), TYPE_IDS["Pong"], checksum(payload)) + payload)
        elif cmd == "noack-for":
            kind, _, count = line.strip()[len("noack-for "):].partition(" ")
            self.faults["noack_for"][kind] = int(count or 1)
        elif cmd == "quiet":
            self.quiet = arg == "1"
        elif cmd == "burst":
            rate, seconds, samples = (float(x) for x in line.split()[1:4])
            threading.Thread(target=self.burst, args=(rate, seconds, int(samples)), daemon=True).start()
        elif cmd == "noack":
            self.faults["noack"] = int(arg or 1)
        elif cmd == "reject":
            self.faults["reject"] = line.strip()[len("reject "):]
        elif cmd == "lateack":
            self.faults["lateack"] = int(arg)
        elif cmd == "stall":
            self.faults["stall_until"] = time.time() + min(int(arg), 10000) / 1000.0
        elif cmd == "disconnect-after":
            self.faults["disconnect_after"] = int(arg)
        elif cmd == "slots":
            say("slots " + json.dumps([{"name": s.name, "occupied": s.isOccupied} for s in self.slot_list()]))
        elif cmd == "send":
            cls = getattr(self.pb, arg)
            self.send(arg, self.text_format.Parse(parts[2] if len(parts) > 2 else "", cls()))
        elif cmd == "raw":
            self.write(bytes.fromhex(arg))
        elif cmd == "close":
            self.close_client()
        elif cmd == "quit":
            return False
        say("done " + cmd)
        return True


def modal_room(spec, rate=48000):
    """Loudspeakers x samples: per ";"-separated list of mode frequencies, a delayed impulse through their peaks."""
    import numpy as np
    from scipy import signal
    rows = []
    for modes in spec.split(";"):
        x = np.zeros(rate // 2)
        x[int(0.002 * rate)] = 0.5
        for f in (float(v) for v in modes.split(",") if v.strip()):
            # The audio-cookbook peaking filter: +10 dB at f, Q 6.
            gain, w, q = 10 ** (10 / 40), 2 * math.pi * f / rate, 6.0
            alpha = math.sin(w) / (2 * q)
            b = [1 + alpha * gain, -2 * math.cos(w), 1 - alpha * gain]
            a = [1 + alpha / gain, -2 * math.cos(w), 1 - alpha / gain]
            x = signal.lfilter(b, a, x)
        rows.append(x)
    return np.asarray(rows)


def dump_seeds(proc, folder):
    """The traffic of one session, one envelope stream per file (fuzzing seeds)."""
    sent = []
    proc.write = sent.append
    for key, report in sorted(proc.reports.items()):
        proc.send(type(report).__name__, report)
    proc.ack()
    proc.ack(False, "busy")
    proc.send("AudioData", proc.pb.AudioData(packetNumber=7, data=[0.5, -0.25, 1e-3]))
    proc.send("Pong", proc.pb.Pong())
    for fault in ("badsum", "truncated"):
        proc.faults[fault] = True
        proc.ack(False, "fault " + fault)
    sent.append(b"xx" + b"".join(sent[:3]))
    os.makedirs(folder, exist_ok=True)
    for i, data in enumerate(sent):
        with open(os.path.join(folder, "seed_%02d" % i), "wb") as f:
            f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--proto", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record-dir", default="")
    parser.add_argument("--room", default="",
                        help="a room: one impulse response per output channel (.npy), or a folder of room_p<N>.wav")
    parser.add_argument("--room-modes", default="",
                        help='a room of its own instead: mode frequencies per loudspeaker, e.g. "55,230;90,380"')
    parser.add_argument("--crossed-indices", action="store_true",
                        help="the first two listed outputs carry each other's number (FL 1, FR 0)")
    parser.add_argument("--room-control", default="", help="file naming the room's listening position")
    parser.add_argument("--max-seconds", type=float, default=120.0)
    parser.add_argument("--no-accept", action="store_true", help="listen but never accept (backlog only)")
    parser.add_argument("--dump-seeds", default="", help="write the envelopes it would send into this folder, then end")
    args = parser.parse_args()
    if args.host not in ("127.0.0.1", "::1") and not args.host.startswith("10.99."):
        sys.exit("only loopback or a test namespace address")
    deadline = time.time() + args.max_seconds
    with open(args.scenario) as f:
        scenario = json.load(f)
    room = args.room
    if args.room_modes:
        import numpy as np
        room = os.path.join(args.record_dir or tempfile.mkdtemp(prefix="halvoio_room_"), "room.npy")
        np.save(room, modal_room(args.room_modes))
    proc = Processor(load_classes(args.proto), scenario, args.record_dir, deadline, room, args.room_control,
                     args.crossed_indices)
    if args.dump_seeds:
        dump_seeds(proc, args.dump_seeds)
        return
    listener = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(1)
    listener.settimeout(0.2)
    say("tcp-port %d" % listener.getsockname()[1])

    def accept_loop():
        while time.time() < deadline and not args.no_accept:
            try:
                client, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with proc.send_lock:
                proc.client = client
            say("connected")
            proc.serve_client(client)
            proc.close_client()
            say("closed")

    threading.Thread(target=accept_loop, daemon=True).start()
    while time.time() < deadline:
        line = sys.stdin.readline()
        if not line or not proc.command(line):
            break
    proc.close_client()
    listener.close()


if __name__ == "__main__":
    main()
