#!/usr/bin/python3
"""A scriptable kelo.endpoint.EndpointDevice server: a stand-in for a networked processor.

Written from the protocol text: the service and its messages come from the .proto files
themselves, compiled at start-up with protoc --python_out and grpc_python_plugin into a
temporary folder (nothing generated is kept in the tree).

Every call is recorded (path, request, deadline, how it ended) and answered from a scenario:

    {"default": ACTION, "methods": {"<Name>": ACTION or [ACTION, ...]}}

A list gives one action per call in turn, its last action repeating. An ACTION holds any of:
    "delay": s          wait s seconds first (the wait ends early when the call ends)
    "silent": true      never answer; wait until the client ends the call (at most 60 s)
    "match": [ACTION]   one-request calls: the first ACTION whose "request" (a JSON object, default
                        fields included) is a subset of the request's; none matching: the empty reply
    "status": code      end the call with this gRPC status code, "details" its text
    "reply": {...}      the reply (unary) as a JSON object of the reply message
    "stream": [{...}]   the replies of a streamed call, "interval" s apart
    "blocks": {"mics": m, "samples": n}   StartStreaming: one block of m x n samples per block read
    "messages": [{...}] StartStreaming: these replies in turn, one per block read (the last repeats)
    "close_after": n    StartStreaming: end the stream (with "status", if any) after n replies
    "replies_then_silent": n   StartStreaming: n replies, then none (the stream stays open)
Without an action a call answers its empty reply with status OK.

A processor in a room (--room ROOM, a .npy array with one impulse response per speaker or a
folder of one room per listening position, and --room-control FILE naming the position; see
tools/room/room_capture.py): StartStreaming, unless its action gives "blocks" or "messages",
streams the microphone in real time at the rate and block size of the scenario's GetStreamingInfo
reply, spread evenly over the num_mics buffers of its GetDeviceInfo reply (their sum is the
microphone). PrepareStimuli keeps the stimulus and speaker_idxs; StartStimuli then plays the log
sweep of that variant (the GetLogSweepInfo reply the scenario gives for it), or a second of noise
for a PINK_NOISE_STIMULUS, on each speaker in turn, one sweep and its silence each, and streams
Progress until the last one has played; StopStimuli (or cancelling StartStimuli) ends it. The
microphone hears each sweep through that speaker's room response. Such a processor also keeps
its filter slots (num_filter_slots of its GetDeviceInfo reply): a BeginFilterTransfer names the
set of its slot_index, the EndFilterTransfer of that slot stores the name, DeleteSlot empties its
slot, and GetSlotInfo (unless the scenario gives it an action) answers the slot's index and name.
With --slots FILE the slot names (a JSON list, "" for an empty slot) are written to FILE at start
and after every change.

Command line: endpoint_peer.py --proto-dir DIR [--scenario FILE] [--record FILE] [--port N]
    [--room ROOM [--room-control FILE] [--slots FILE]] [--stimulus-delay S]
Prints "PORT <n>" once it serves (on 127.0.0.1 unless --host says otherwise) and runs until
its standard input closes. The record file receives one JSON object a line when a call
arrives ("phase": "start") and one when it has ended ("phase": "end", with "cancelled" true
when the client cancelled it and "deadline_passed" true when its deadline ended it). In the
room, the end of a StartStimuli that played also gives "stimulus" ("sweep" or "noise") and
"sounding_before" (true when another stimulus still sounded, its room tail aside, as it began).

--stimulus-delay S (default: the environment's HALVO_ENDPOINT_PEER_STIMULUS_DELAY, else 0) makes
every StartStimuli handler start S seconds late, as a loaded processor may: a client's cancel
can then arrive before the handler has even looked at its call. The record then holds a line of
"phase": "delayed" for such a call as it arrives.
"""

import argparse
import concurrent.futures
import glob
import importlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

SERVICE = "kelo.endpoint.EndpointDevice"
SILENT_BOUND_S = 60.0
PROGRESS_INTERVAL_S = 0.05

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "room"))


def compile_protos(proto_dir, out_dir, protoc="protoc", plugin="/usr/bin/grpc_python_plugin"):
    """Generates the Python message and service modules from the schema files into out_dir."""
    protos = sorted(glob.glob(os.path.join(proto_dir, "*.proto")))
    if not protos:
        raise RuntimeError("no .proto files in " + proto_dir)
    subprocess.run([protoc, "-I", proto_dir, "--python_out=" + out_dir, "--grpc_python_out=" + out_dir,
                    "--plugin=protoc-gen-grpc_python=" + plugin] + protos, check=True)


def load_modules(proto_dir, gen_dir=None):
    """Compiles the schema and imports it; returns (endpoint_pb2, endpoint_pb2_grpc)."""
    if gen_dir is None:
        gen_dir = tempfile.mkdtemp(prefix="endpoint_peer_")
    compile_protos(proto_dir, gen_dir)
    # The generated modules import each other by their bare names.
    sys.path.insert(0, gen_dir)
    return importlib.import_module("endpoint_pb2"), importlib.import_module("endpoint_pb2_grpc")


class EndpointPeer:
    """The server. Calls are answered from scenario and appended to self.calls (and record_path)."""

    def __init__(self, proto_dir, scenario=None, record_path=None, host="127.0.0.1", port=0, gen_dir=None,
                 room_file=None, room_control=None, slots_path=None, stimulus_delay=0.0):
        import grpc
        from google.protobuf import json_format, symbol_database
        self._grpc = grpc
        self._json_format = json_format
        self.pb2, self.pb2_grpc = load_modules(proto_dir, gen_dir)
        self._symbols = symbol_database.Default()
        self.scenario = scenario or {}
        self.stimulus_delay = float(stimulus_delay)
        self.calls = []
        self._lock = threading.Lock()
        self._counts = {}
        self._record = open(record_path, "a", encoding="utf-8") if record_path else None
        self.room = None
        self._prepared = None
        self._slots = []
        self._transfer = None  # (slot, name) of the filter transfer begun and not yet ended
        self._slots_path = slots_path
        if room_file:
            from room_capture import RoomCapture
            self.room = RoomCapture(room_file, room_control)
            self._slots = [""] * max(int(self._reply_of("GetDeviceInfo").get("num_filter_slots", 0)), 0)
            self._write_slots()
        self.server = grpc.server(concurrent.futures.ThreadPoolExecutor(max_workers=32))
        servicer = self.pb2_grpc.EndpointDeviceServicer()
        service = self.pb2.DESCRIPTOR.services_by_name["EndpointDevice"]
        for method in service.methods:
            setattr(servicer, method.name, self._handler(method))
        self.pb2_grpc.add_EndpointDeviceServicer_to_server(servicer, self.server)
        target = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
        self.port = self.server.add_insecure_port(target)
        if self.port == 0:
            raise RuntimeError("cannot listen on " + target)

    def start(self):
        self.server.start()
        return self

    def stop(self):
        self.server.stop(grace=None).wait(5)
        if self._record:
            self._record.close()

    # --- scenario -------------------------------------------------------------------------
    def _action(self, name):
        with self._lock:
            n = self._counts.get(name, 0)
            self._counts[name] = n + 1
        action = self.scenario.get("methods", {}).get(name, self.scenario.get("default", {}))
        if isinstance(action, list):
            action = action[min(n, len(action) - 1)] if action else {}
        return action

    def _matched(self, action, request):
        """The action that "match" picks for request (the action itself without "match")."""
        if "match" not in action or request is None:
            return action
        fields = self._json_format.MessageToDict(request, preserving_proto_field_name=True,
                                                 including_default_value_fields=True)
        for candidate in action["match"]:
            if all(fields.get(k) == v for k, v in candidate.get("request", {}).items()):
                return candidate
        return {}

    def _message(self, descriptor, fields):
        cls = self._symbols.GetSymbol(descriptor.full_name)
        return self._json_format.ParseDict(fields or {}, cls())

    def _note(self, entry, keep=True):
        with self._lock:
            if keep:
                self.calls.append(entry)
            if self._record:
                self._record.write(json.dumps(entry) + "\n")
                self._record.flush()

    # --- room -----------------------------------------------------------------------------
    def _reply_of(self, name, request=None):
        """The JSON reply that the scenario's last action for name gives request, or {}; counts no call."""
        action = self.scenario.get("methods", {}).get(name, self.scenario.get("default", {}))
        if isinstance(action, list):
            action = action[-1] if action else {}
        return self._matched(action, request).get("reply", {})

    def _write_slots(self):
        """The slot names into the slots file (replaced whole, so that a reader never sees half of it)."""
        if self._slots_path:
            with open(self._slots_path + ".part", "w", encoding="utf-8") as f:
                json.dump(self._slots, f)
            os.replace(self._slots_path + ".part", self._slots_path)

    def _slot_call(self, name, request):
        """The room processor's slots: True when the call was a slot call it handled itself."""
        with self._lock:
            if name == "BeginFilterTransfer":
                self._transfer = (request.slot_index, request.name)
            elif name == "EndFilterTransfer":
                if self._transfer is not None and self._transfer[0] == request.i and 0 <= request.i < len(self._slots):
                    self._slots[request.i] = self._transfer[1]
                    self._write_slots()
                self._transfer = None
            elif name == "DeleteSlot":
                if 0 <= request.i < len(self._slots):
                    self._slots[request.i] = ""
                    self._write_slots()
            else:
                return False
            return True

    def _slot_info(self, request):
        with self._lock:
            name = self._slots[request.i] if 0 <= request.i < len(self._slots) else ""
        return {"slot_index": request.i, "name": name}

    def _room_blocks(self, request_iterator, entry, cls):
        """StartStreaming in the room: one block of the microphone per request, in real time."""
        from room_capture import Pacer
        info = self._reply_of("GetStreamingInfo")
        rate = float(info.get("samplerate", 48000))
        size = int(info.get("buffer_size", 256))
        mics = max(int(self._reply_of("GetDeviceInfo").get("num_mics", 1)), 1)
        self.room.reset()
        pacer = Pacer(rate)
        for _ in request_iterator:
            entry["requests"] += 1
            pacer.wait((entry["replies"] + 1) * size)
            block = self.room.next_block(size) / mics
            reply = cls()
            for m in range(mics):
                buf = reply.buffers.add()
                buf.index = m
                buf.samples.extend(block.tolist())
            reply.index = entry["replies"]
            yield reply
            entry["replies"] += 1

    def _room_stimulus(self, done, context, entry, cls):
        """StartStimuli in the room: plays the prepared sweep, Progress until it has played.

        Whenever the handler ends before the stimulus has played out (the client cancelled, or
        went away while a reply was on its way), the stimulus stops with it: a test signal is
        scheduled for an hour and would otherwise sound under every later measurement.
        """
        from room_capture import log_sweep, noise
        prepared = self._prepared
        if prepared is None or done.is_set() or not context.is_active():
            return
        variant = self.pb2.Variant(v=prepared.stimulus.variant)
        kinds = prepared.stimulus.DESCRIPTOR.fields_by_name["type"].enum_type
        if kinds.values_by_number[prepared.stimulus.type].name == "PINK_NOISE_STIMULUS":
            info = self._reply_of("GetPinkNoiseInfo", variant)
            sweep = noise(float(info.get("samplerate", 48000)))  # the test signal: a second of noise per speaker
        else:
            info = self._reply_of("GetLogSweepInfo", variant)
            rate = float(info.get("samplerate", 48000))
            sweep = log_sweep(int(info.get("length", rate)), float(info.get("start_freq", 20)),
                              float(info.get("end_freq", 20000)), rate, float(info.get("fade_out_tail_hz", 0)))
        played = self.room.play(sweep, int(info.get("silence", 0)), list(prepared.speaker_idxs))
        entry["stimulus"] = "noise" if kinds.values_by_number[prepared.stimulus.type].name == "PINK_NOISE_STIMULUS" \
            else "sweep"
        entry["sounding_before"] = played.sounding_before
        try:
            while self.room.is_playing():
                if done.wait(PROGRESS_INTERVAL_S) or not context.is_active():
                    return
                yield cls(progress=self.room.progress())
                entry["replies"] += 1
            yield cls(progress=1.0)
            entry["replies"] += 1
        finally:
            self.room.stop_unfinished(played)

    # --- handlers -------------------------------------------------------------------------
    def _handler(self, method):
        name = method.name
        path = "/%s/%s" % (SERVICE, name)
        peer = self

        def begin(context, request):
            done = threading.Event()
            # The library refuses the callback of a call that has already ended (a cancel that
            # arrived before this handler ran) and never calls it: that call counts as ended.
            if not context.add_callback(done.set):
                done.set()
            remaining = context.time_remaining()
            if remaining is not None and remaining > 1e9:
                remaining = None  # the library's way of saying "no deadline"
            entry = {"path": path, "method": name, "start": time.time(),
                     "deadline": remaining, "cancelled": False, "replies": 0}
            if request is not None:
                entry["request_hex"] = request.SerializeToString().hex()
                entry["request"] = peer._json_format.MessageToDict(request, preserving_proto_field_name=True)
            peer._note(dict(entry, phase="start"), keep=False)
            return entry, done

        def ended_early(entry, done, context):
            # The call ended from the client's side (cancel or deadline) before we answered;
            # the end callback may run a moment after the request stream has ended, while the
            # context already knows.
            if done.is_set() or not context.is_active():
                remaining = context.time_remaining()
                entry["cancelled"] = remaining is None or remaining > 0
                entry["deadline_passed"] = not entry["cancelled"]
                return True
            return False

        def wait(action, done):
            if action.get("silent"):
                done.wait(SILENT_BOUND_S)
            elif action.get("delay"):
                done.wait(float(action["delay"]))

        def finish(entry, context, action):
            entry["end"] = time.time()
            entry["phase"] = "end"
            peer._note(entry)
            if "status" in action and not done_flag(entry):
                context.abort(peer._grpc.StatusCode(_code(peer._grpc, action["status"])), action.get("details", ""))

        def done_flag(entry):
            return entry.get("cancelled") or entry.get("deadline_passed")

        if not method.client_streaming and not method.server_streaming:
            def unary(request, context):
                if peer.room is not None and name == "PrepareStimuli":
                    peer._prepared = request
                elif peer.room is not None and name == "StopStimuli":
                    peer.room.stop()
                elif peer.room is not None:
                    peer._slot_call(name, request)
                action = peer._matched(peer._action(name), request)
                if peer.room is not None and name == "GetSlotInfo" and name not in peer.scenario.get("methods", {}):
                    action = dict(action, reply=peer._slot_info(request))
                entry, done = begin(context, request)
                wait(action, done)
                ended_early(entry, done, context)
                finish(entry, context, action)
                return peer._message(method.output_type, action.get("reply"))
            return unary

        if not method.client_streaming:
            def server_stream(request, context):
                if peer.room is not None:
                    peer._slot_call(name, request)
                action = peer._matched(peer._action(name), request)
                if name == "StartStimuli" and peer.stimulus_delay > 0:
                    # The call has arrived; its handler is late.
                    peer._note({"path": path, "method": name, "phase": "delayed", "start": time.time()}, keep=False)
                    time.sleep(peer.stimulus_delay)
                entry, done = begin(context, request)
                try:
                    if peer.room is not None and name == "StartStimuli":
                        yield from peer._room_stimulus(done, context, entry, peer._symbols.GetSymbol(
                            method.output_type.full_name))
                        action = {}
                    wait(action, done)
                    replies = [peer._message(method.output_type, r) for r in action.get("stream", [])]
                    interval = float(action.get("interval", 0))
                    for i, reply in enumerate(replies):
                        if i and interval and done.wait(interval):
                            break
                        if done.is_set():
                            break
                        yield reply
                        entry["replies"] += 1
                    if action.get("silent_after"):
                        done.wait(SILENT_BOUND_S)
                    ended_early(entry, done, context)
                finally:
                    if "end" not in entry:
                        if not done_flag(entry):
                            ended_early(entry, done, context)
                        finish(entry, context, action if not done.is_set() else {})
            return server_stream

        def bidi(request_iterator, context):
            action = peer._action(name)
            entry, done = begin(context, None)
            entry["requests"] = 0
            block = None
            if "blocks" in action:
                mics, samples = int(action["blocks"]["mics"]), int(action["blocks"]["samples"])
                block = peer._message(method.output_type, None)
                for m in range(mics):
                    buf = block.buffers.add()
                    buf.index = m
                    buf.samples.extend([(m + 1) * 1e-3 * ((k % 97) - 48) for k in range(samples)])
            messages = [peer._message(method.output_type, m) for m in action.get("messages", [])]
            close_after = action.get("close_after")
            closed_by_peer = close_after is not None
            try:
                if close_after is not None and int(close_after) == 0:
                    return
                if peer.room is not None and block is None and not messages:
                    yield from peer._room_blocks(request_iterator, entry, peer._symbols.GetSymbol(
                        method.output_type.full_name))
                    return
                for _ in request_iterator:
                    entry["requests"] += 1
                    if action.get("silent") or entry["replies"] >= int(action.get("replies_then_silent", 1 << 62)):
                        continue
                    reply = block
                    if messages:
                        reply = messages[min(entry["replies"], len(messages) - 1)]
                    if reply is not None:
                        yield reply
                        entry["replies"] += 1
                    if close_after is not None and entry["replies"] >= int(close_after):
                        return
            except Exception:  # the client went away: its cancel ends the iteration
                pass
            finally:
                if "end" not in entry:
                    if not closed_by_peer:
                        # The requests ended from the client's side: its cancel reaches the end
                        # callback a moment later.
                        done.wait(1.0)
                    ended_early(entry, done, context)
                    finish(entry, context, action if not done.is_set() else {})
        return bidi


def _code(grpc, number):
    for code in grpc.StatusCode:
        if code.value[0] == int(number):
            return code.value
    raise ValueError("no gRPC status code %s" % number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--proto-dir", required=True)
    parser.add_argument("--scenario")
    parser.add_argument("--record")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--room", help="a room: one impulse response per speaker (.npy), or a folder of room_p<N>.wav")
    parser.add_argument("--room-control", help="file naming the room's listening position")
    parser.add_argument("--slots", help="file that receives the room processor's slot names")
    parser.add_argument("--stimulus-delay", type=float,
                        default=float(os.environ.get("HALVO_ENDPOINT_PEER_STIMULUS_DELAY") or 0),
                        help="seconds every StartStimuli handler waits before it starts")
    args = parser.parse_args()
    if not (args.host.startswith("127.") or args.host in ("::1", "localhost")):
        parser.error("the peer listens on loopback only")
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
    peer = EndpointPeer(args.proto_dir, scenario, args.record, args.host, args.port, room_file=args.room,
                        room_control=args.room_control, slots_path=args.slots,
                        stimulus_delay=args.stimulus_delay).start()
    print("PORT %d" % peer.port, flush=True)
    sys.stdin.read()  # runs until the owner closes our standard input
    peer.stop()


if __name__ == "__main__":
    main()
