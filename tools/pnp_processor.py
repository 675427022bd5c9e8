#!/usr/bin/python3
"""A scriptable plug-and-play audio processor for tests, written from the protocol text.

It answers discovery queries (UDP, the 16-byte recognition header and checksum) and the
request/reply events of the processor protocol over TCP frames (magic 0xF2B49E2C, int32
length, body). Every body is: int32 event id, int32 version, fields little-endian; a text
is UTF-8 bytes and a zero byte; a bool one byte.

With --room-playback FIFO it is a processor whose loudspeakers stand in a room: the FIFO is the
loudspeaker input of the simulated room (tools/room/alsa_room.py --playback, interleaved float32
frames of --room-channels loudspeakers). PlayStimuli plays, after its reply, the stimulus once per
sequence entry, in order, on the device output that the entry's ChannelMapping position names
(output k feeds loudspeaker k; outputs the room lacks are silent), each attenuated by that
output's ChannelAttenuation; the room paces the writes. StopStimuli ends it, and
QueryStimuliPlaying tells whether frames are still to be written.

Standard output, one line per fact, flushed at once:
  tcp-port N / udp-port N         where it listens (after start-up)
  stalled-ports P[,P...]          ports that take no connection (--stalled-ports)
  query src=A:P dst=D name=S replyTo=A:P[,A:P...]
  connected / closed              a TCP client came or went
  frame HEX                       every received TCP frame of at most 64 bytes, whole
  event ID LEN [FIELDS]           every received TCP event: signed id, body length
  play samples=N channels=C sequence=[...]   a PlayStimuli
  mapping [...]                   a ChannelMapping's outputs
  attenuation channel=C db=D      a ChannelAttenuation set
  room played=N stopped=0|1       the room's stimulus ended (N frames written)
Standard input, one command a line:
  raw HEX                         write bytes to the TCP client as they are
  event ID HEX                    send a frame with id, version 0 and the field bytes HEX
  big ID N                        send a frame whose body is N bytes: id, version 0, pattern
  silent 0|1                      stop or resume answering requests
  close                           close the TCP client
  quit
"""

import argparse
import array
import os
import socket
import struct
import sys
import threading

MAGIC = 0xF2B49E2C
RECOGNITION_WORD = 0x7A3C5E91  # shared by every sender and receiver of the UDP framing
IP_PKTINFO = 8

QUERY_PLUG_AND_PLAY = -888402472
PLUG_AND_PLAY_DEVICE = -147794480
HOST_SELECTION = -909222487
QUERY_CAPS = -692288722
QUERY_CAPS_REPLY = -590386084
CMD_REPLY = 1670919627
CHANNEL_MAPPING = 1136906758
PLAY_STIMULI = -299540578
STOP_STIMULI = -1007517936
QUERY_STIMULI_PLAYING = -1773955026
QUERY_CHANNEL_ATTENUATION = -1633966156
CHANNEL_ATTENUATION = 1330777186

out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def checksum_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (0xEDB88320 ^ (c >> 1)) if c & 1 else c >> 1
        table.append(int.from_bytes(c.to_bytes(4, "little"), "big"))  # bytes reversed
    return table


TABLE = checksum_table()


def udp_checksum(data):
    c = 0x04C11DB7
    whole = len(data) // 4 * 4
    for i in range(0, whole, 4):
        c ^= struct.unpack_from("<I", data, i)[0]
        for _ in range(4):
            c = TABLE[c >> 24] ^ ((c << 8) & 0xFFFFFFFF)
    for b in data[whole:]:
        c = TABLE[(c >> 24) ^ b] ^ ((c << 8) & 0xFFFFFFFF)
    return c


class Reader:
    """Fields of a body, reading zeros past its end as the protocol says."""

    def __init__(self, data, pos=0):
        self.data, self.pos = data, pos

    def int32(self):
        if self.pos + 4 > len(self.data):
            self.pos = len(self.data)
            return 0
        v = struct.unpack_from("<i", self.data, self.pos)[0]
        self.pos += 4
        return v

    def float32(self):
        if self.pos + 4 > len(self.data):
            self.pos = len(self.data)
            return 0.0
        v = struct.unpack_from("<f", self.data, self.pos)[0]
        self.pos += 4
        return v

    def boolean(self):
        if self.pos >= len(self.data):
            return False
        v = self.data[self.pos] != 0
        self.pos += 1
        return v

    def text(self):
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            end = len(self.data)
        v = self.data[self.pos:end].decode("utf-8", "replace")
        self.pos = min(end + 1, len(self.data))
        return v


def text(s):
    return s.encode("utf-8") + b"\0"


def device_name_bytes(args):
    """The device name as a text field: --device-name-hex gives its raw bytes (any bytes, not only UTF-8)."""
    if args.device_name_hex:
        return bytes.fromhex(args.device_name_hex) + b"\0"
    return text(args.device_name)


def body(event_id, fields=b""):
    return struct.pack("<ii", event_id, 0) + fields


def udp_message(payload):
    r = int.from_bytes(os.urandom(4), "little")
    return struct.pack("<IIiI", r, r ^ RECOGNITION_WORD, len(payload), udp_checksum(payload)) + payload


def parse_udp(datagram):
    if len(datagram) < 16:
        return None
    r, x, n, crc = struct.unpack_from("<IIiI", datagram, 0)
    if r ^ RECOGNITION_WORD != x or n != len(datagram) - 16:
        return None
    payload = datagram[16:]
    if udp_checksum(payload) != crc:
        return None
    return payload


class Processor:
    def __init__(self, args):
        self.args = args
        self.client = None
        self.client_lock = threading.Lock()
        self.silent = args.silent
        self.playing = False
        self.mapping = []
        self.attenuation = {}
        self.tcp_port = 0
        self.room = None
        self.room_stop = threading.Event()
        self.room_thread = None
        if args.room_playback:
            self.room = args.room_playback
        self.stalled_ports = []
        self.stalled = []  # listeners and the connections that fill them, kept open

    # --- discovery ---------------------------------------------------------------
    def serve_udp(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        s.bind(("0.0.0.0", self.args.udp_port))
        say("udp-port %d" % s.getsockname()[1])
        while True:
            data, ancillary, _, sender = s.recvmsg(70000, 256)
            local, destination = "0.0.0.0", "?"
            for level, kind, value in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                    local = socket.inet_ntoa(value[4:8])
                    destination = socket.inet_ntoa(value[8:12])
            payload = parse_udp(data)
            if payload is None:
                say("udp-dropped src=%s:%d" % sender)
                continue
            rd = Reader(payload)
            event_id, _version = rd.int32(), rd.int32()
            if event_id != QUERY_PLUG_AND_PLAY:
                continue
            name = rd.text()
            reply_to = [(rd.text(), rd.int32()) for _ in range(max(0, rd.int32()))]
            say("query src=%s:%d dst=%s name=%s replyTo=%s" % (sender[0], sender[1], destination, name,
                ",".join("%s:%d" % a for a in reply_to)))
            if name != self.args.name:
                continue
            address = self.args.service_address or local
            services = self.args.services or ["%s:%d" % (address, self.tcp_port)]
            fields = device_name_bytes(self.args) + text(address) + struct.pack("<i", len(services))
            for entry in services:
                host, port = entry.rsplit(":", 1)
                fields += text(host) + struct.pack("<i", int(port))
            messages = [udp_message(body(PLUG_AND_PLAY_DEVICE, fields))] * self.args.answers
            # Forged answers: more processors on this host, each named apart, whose services
            # are the stalled ports (the real service when there are none).
            forged_services = ["%s:%d" % (address, p) for p in self.stalled_ports] or services
            for i in range(1, self.args.forged + 1):
                forged = text("%s %d" % (self.args.device_name, i)) + text(address)
                forged += struct.pack("<i", len(forged_services))
                for entry in forged_services:
                    host, port = entry.rsplit(":", 1)
                    forged += text(host) + struct.pack("<i", int(port))
                messages.append(udp_message(body(PLUG_AND_PLAY_DEVICE, forged)))
            for host, port in reply_to:
                for message in messages:
                    s.sendto(message, (host, port))

    def open_stalled_ports(self, host, count):
        """Listeners whose accept queue is full: the kernel drops every further SYN, so a
        client's connect waits until its own time-out, as with a host that never answers."""
        for _ in range(count):
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind((host, 0))
            listener.listen(0)  # room for one connection that nobody accepts
            filler = socket.create_connection(listener.getsockname(), timeout=5)
            self.stalled += [listener, filler]
            self.stalled_ports.append(listener.getsockname()[1])
        say("stalled-ports " + ",".join(str(p) for p in self.stalled_ports))

    # --- event exchange ------------------------------------------------------------
    def send_frame(self, payload):
        with self.client_lock:
            if self.client is not None:
                self.client.sendall(struct.pack("<Ii", MAGIC, len(payload)) + payload)

    def send_raw(self, data):
        with self.client_lock:
            if self.client is not None:
                self.client.sendall(data)

    def reply(self, event_id, fields=b""):
        if not self.silent:
            self.send_frame(body(event_id, fields))

    def handle(self, payload):
        rd = Reader(payload)
        event_id, _version = rd.int32(), rd.int32()
        say("event %d %d" % (event_id, len(payload)))
        if event_id == QUERY_CAPS:
            a = self.args
            fields = struct.pack("<i", 0) + device_name_bytes(a) + struct.pack("<iiif", a.outputs, a.rate, a.slots,
                                                                                a.max_attenuation)
            if a.caps_frame_bytes > 0:
                # The reply's fields, then zeros up to a body of exactly that many bytes.
                fields += bytes(max(0, a.caps_frame_bytes - 8 - len(fields)))
            self.reply(QUERY_CAPS_REPLY, fields)
        elif event_id == CHANNEL_MAPPING:
            self.mapping = [rd.int32() for _ in range(max(0, rd.int32()))]
            say("mapping %s" % self.mapping)
            self.reply(CMD_REPLY, b"\1")
        elif event_id == PLAY_STIMULI:
            n, c = rd.int32(), rd.int32()
            count = max(0, n) * max(0, c)
            samples = array.array("f", rd.data[rd.pos:rd.pos + 4 * count])
            if sys.byteorder != "little":
                samples.byteswap()
            rd.pos += 4 * count
            rd.boolean()
            sequence = [rd.int32() for _ in range(max(0, rd.int32()))]
            say("play samples=%d channels=%d sequence=%s" % (n, c, sequence))
            self.stop_room()
            self.playing = True
            self.reply(CMD_REPLY, b"\1")
            if self.room is not None:
                self.play_in_room(samples[:max(0, n)], sequence)
        elif event_id == STOP_STIMULI:
            self.stop_room()
            self.playing = False
            self.reply(CMD_REPLY, b"\1")
        elif event_id == QUERY_STIMULI_PLAYING:
            self.reply(CMD_REPLY, b"\1" if self.playing else b"\0")
        elif event_id == QUERY_CHANNEL_ATTENUATION:
            channel = rd.int32()
            self.reply(CHANNEL_ATTENUATION, struct.pack("<if", channel, self.attenuation.get(channel, 0.0)))
        elif event_id == CHANNEL_ATTENUATION:
            channel, db = rd.int32(), rd.float32()
            self.attenuation[channel] = db
            say("attenuation channel=%d db=%g" % (channel, db))
            self.reply(CMD_REPLY, b"\1")
        elif event_id == HOST_SELECTION:
            say("host-selection %d" % rd.boolean())

    # --- the room ------------------------------------------------------------------
    def play_in_room(self, stimulus, sequence):
        """Writes the stimulus once per sequence entry into the room's loudspeakers, on a thread of its own.

        A test signal's sequence repeats one stimulus for as long as an hour: one block is made
        per output and written again for each entry that names it. The FIFO is held open only
        while the stimulus plays, so that the room tells a stimulus that has ended from a late one.
        """
        import numpy as np
        channels = self.args.room_channels
        mono = np.asarray(stimulus, dtype=np.float32)
        blocks = {}

        def block_of(entry):
            output = self.mapping[entry] if 0 <= entry < len(self.mapping) else -1
            output = output if 0 <= output < channels else -1
            if output not in blocks:
                block = np.zeros((len(mono), channels), dtype=np.float32)
                if output >= 0:
                    block[:, output] = mono * np.float32(10.0 ** (-self.attenuation.get(output, 0.0) / 20.0))
                blocks[output] = block.astype("<f4").tobytes()
            return blocks[output]

        for entry in set(sequence):
            block_of(entry)  # with the mapping and attenuations of now
        stop = self.room_stop = threading.Event()

        def write():
            written = 0
            step = 1024 * channels * 4
            # Opening for writing waits for the room, which holds the FIFO open from its start.
            with open(self.room, "wb", buffering=0) as room:
                for entry in sequence:
                    if stop.is_set():
                        break
                    data = block_of(entry)
                    for at in range(0, len(data), step):
                        if stop.is_set():
                            break
                        room.write(data[at:at + step])
                        written += len(data[at:at + step]) // (channels * 4)
            self.playing = False
            say("room played=%d stopped=%d" % (written, stop.is_set()))

        self.room_thread = threading.Thread(target=write, daemon=True)
        self.room_thread.start()

    def stop_room(self):
        """Ends a stimulus that plays in the room and waits until its writer has let go of the FIFO."""
        self.room_stop.set()
        if self.room_thread is not None:
            self.room_thread.join()
            self.room_thread = None

    def read_exactly(self, conn, n):
        data = bytearray()
        while len(data) < n:
            piece = conn.recv(min(n - len(data), 1 << 20))
            if not piece:
                return None
            data += piece
        return bytes(data)

    def serve_client(self, conn):
        try:
            while True:
                header = self.read_exactly(conn, 8)
                if header is None:
                    break
                magic, length = struct.unpack("<Ii", header)
                if magic != MAGIC or length < 0:
                    say("bad-frame %s" % header.hex())
                    break
                payload = self.read_exactly(conn, length)
                if payload is None:
                    break
                if length + 8 <= 64:
                    say("frame " + (header + payload).hex())
                self.handle(payload)
        except OSError:
            pass
        with self.client_lock:
            if self.client is conn:
                self.client = None
        conn.close()
        say("closed")

    def serve_tcp(self, listener):
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.client_lock:
                self.client = conn
            say("connected")
            threading.Thread(target=self.serve_client, args=(conn,), daemon=True).start()

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "quit":
            return False
        if words[0] == "raw":
            self.send_raw(bytes.fromhex(words[1]))
        elif words[0] == "event":
            self.send_frame(body(int(words[1]), bytes.fromhex(words[2]) if len(words) > 2 else b""))
        elif words[0] == "big":
            n = int(words[2])
            self.send_frame(body(int(words[1])) + bytes(i % 251 for i in range(n - 8)))
        elif words[0] == "silent":
            self.silent = words[1] == "1"
        elif words[0] == "close":
            with self.client_lock:
                if self.client is not None:
                    self.client.shutdown(socket.SHUT_RDWR)
        say("done " + words[0])
        return True


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--tcp-port", type=int, default=0, help="TCP port (0: any); negative: no TCP")
    p.add_argument("--tcp-host", default="127.0.0.1")
    p.add_argument("--udp-port", type=int, default=-1, help="discovery port; negative: no discovery")
    p.add_argument("--name", default="TunvikPlugin", help="service name answered")
    p.add_argument("--answers", type=int, default=1, help="answers sent per query and reply address")
    p.add_argument("--forged", type=int, default=0, help="further answers for processors of other names")
    p.add_argument("--stalled-ports", type=int, default=0, help="ports at --tcp-host that take no connection")
    p.add_argument("--service-address", default="", help="address announced (default: the receiving one)")
    p.add_argument("--services", nargs="*", default=[], help="explicit service entries address:port")
    p.add_argument("--device-name", default="PeerProcessor")
    p.add_argument("--device-name-hex", default="", help="the device name as raw bytes (hex), in place of --device-name")
    p.add_argument("--caps-frame-bytes", type=int, default=0,
                   help="the capabilities reply's body is this many bytes (its fields, then zeros)")
    p.add_argument("--outputs", type=int, default=6)
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--slots", type=int, default=0)
    p.add_argument("--max-attenuation", type=float, default=60.0)
    p.add_argument("--silent", action="store_true", help="answer no request")
    p.add_argument("--room-playback", default="", help="the simulated room's loudspeaker FIFO")
    p.add_argument("--room-channels", type=int, default=2, help="loudspeakers of the room")
    args = p.parse_args()

    proc = Processor(args)
    if args.stalled_ports > 0:
        proc.open_stalled_ports(args.tcp_host, args.stalled_ports)
    if args.tcp_port >= 0:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.tcp_host, args.tcp_port))
        listener.listen(4)
        proc.tcp_port = listener.getsockname()[1]
        threading.Thread(target=proc.serve_tcp, args=(listener,), daemon=True).start()
        say("tcp-port %d" % proc.tcp_port)
    if args.udp_port >= 0:
        threading.Thread(target=proc.serve_udp, daemon=True).start()
    for line in sys.stdin:
        if not proc.command(line):
            break


if __name__ == "__main__":
    main()
