#!/usr/bin/python3
"""Independent references for the filter-file reader and the filter sets' FIR responses.

extract <file.filter> <live element> <out.f32>
    Every "taps" and "section" number list of the file in document order, read by
    xml.etree and Python's float(), narrowed to float32.
fiir <taps.f32> <sections.f32> <length> <out.f32>
    Impulse response of N taps plus IIR sections (a1, a2, b0, b1) that see the input
    delayed by N samples and add to the FIR output, by scipy.signal.lfilter.
resample <response48k.f32> <ours44k.f32>
    The 48 kHz response resampled to 44.1 kHz by scipy.signal.resample_poly (a long
    Kaiser low-pass), scaled by 48000/44100; prints "dc <ours - ref> maxdb <largest
    |dB| difference of the magnitudes up to 18 kHz>".
fiir-block <file.filter> <live element> <rate> <T> <S> <out.bin> <device channel>...
    The processor's FIIR filter-slot block at rate from the file's MinPhase="0" sets, as the
    protocol lays it out: per device channel in the order given (the channel whose Number is
    that index + 1) T float32 tap slots, then S sections of four float32, both zero-padded,
    little-endian. Prints "size <bytes> crc <CRC-32 in hex>".
filter-channels <file.filter> <live element> <limits> <device channel>[=<noEq>]...
    The FilterChannel settings the processor is to be sent for the file's channels on the
    device channels given, in that order (the channel whose Number is that index + 1): one
    line "<position> <name> <gain> <noEq>" each, the gain as float32 in "%.9g". <noEq> is the
    flag of the processor's output with that index (true/false), absent when the output gives
    none. <limits> is the "NoEqCompensateLimits" setting or "-" when it is not set: with two
    parts separated by ";", G = the largest MaxFilterGaindB of these channels but at least 0,
    H = min(G, second part), D = G - H, all in float32; a flagged channel gets its gain - D,
    another its gain + H.
endpoint-cells <file.filter> <live element> <rate> <record.jsonl> <proto dir>
    Checks the SetCellFIIR calls of an endpoint peer's record against the file's MinPhase="0"
    sets at rate: the cell of input i carries channel i's taps and its sections as biquads
    (a1, a2, b0, b1) = the section's four numbers and b2 = 0, and input i's gain and delay are
    channel i's GaindB and Delayms, each float bit for bit. Prints
    "transfer slot=<n> name=<text>" per BeginFilterTransfer, "end slot=<n>" per
    EndFilterTransfer, "cells <n>" and one "FAIL ..." line per difference (exit code 1).
"""
import json
import os
import re
import sys
import zlib
import xml.etree.ElementTree as ET

import numpy as np
from scipy import signal


def numbers(text):
    return [float(t) for t in re.split(r"[\[\] ]", text or "") if t]


def channel_elements(path, live):
    """Every (Channel, namespace prefix) of the file's live element, in document order."""
    root = ET.parse(path).getroot()
    ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    for channel in root.find(ns + live).findall(ns + "Channel"):
        yield channel, ns


def coefficient_elements(path, live):
    """Every (Channel, Coefficients, namespace prefix) of the file's live element, in document order."""
    for channel, ns in channel_elements(path, live):
        for coeffs in channel.findall(ns + "Coefficients"):
            yield channel, coeffs, ns


def extract(path, live, out):
    values = []
    for _, coeffs, ns in coefficient_elements(path, live):
        values += numbers(coeffs.find(ns + "FIR").find(ns + "taps").text)
        iir = coeffs.find(ns + "IIR")
        if coeffs.get("Topology").upper().startswith("FIIR") and iir is not None:
            for section in iir.findall(ns + "section"):
                values += numbers(section.text)
    np.asarray(values, dtype=np.float64).astype(np.float32).tofile(out)


def fiir(taps_path, sections_path, length, out):
    taps = np.fromfile(taps_path, dtype=np.float32).astype(np.float64)
    sections = np.fromfile(sections_path, dtype=np.float32).astype(np.float64).reshape(-1, 4)
    x = np.zeros(length)
    x[0] = 1.0
    y = signal.lfilter(taps, [1.0], x)
    delayed = np.concatenate([np.zeros(len(taps)), x])[:length]
    for a1, a2, b0, b1 in sections:
        y += signal.lfilter([b0, b1], [1.0, a1, a2], delayed)
    y.astype(np.float32).tofile(out)


def resample(ref_path, ours_path):
    h48 = np.fromfile(ref_path, dtype=np.float32).astype(np.float64)
    ours = np.fromfile(ours_path, dtype=np.float32).astype(np.float64)
    up, down = 147, 160
    half = 64 * down
    lowpass = signal.firwin(2 * half + 1, 20500.0 / (48000.0 * up / 2), window=("kaiser", 8.6))
    ref = signal.resample_poly(h48, up, down, window=lowpass) * (48000.0 / 44100.0)
    n = min(len(ref), len(ours))
    freqs = np.fft.rfftfreq(n, 1.0 / 44100.0)
    band = freqs <= 18000.0
    mag_ref = np.abs(np.fft.rfft(ref[:n]))[band]
    mag_ours = np.abs(np.fft.rfft(ours[:n]))[band]
    maxdb = np.max(np.abs(20 * np.log10(mag_ours / mag_ref)))
    print("dc %.9g maxdb %.9g" % (np.sum(ours) - np.sum(h48), maxdb))


def fiir_sets(path, live, rate):
    """Per Channel element in document order: (Number, taps, sections) of its FIIR set at rate, MinPhase 0."""
    found = []
    for channel, coeffs, ns in coefficient_elements(path, live):
        if coeffs.get("Topology") == "FIIR" and int(coeffs.get("Fs")) == rate and coeffs.get("MinPhase") == "0":
            taps = np.asarray(numbers(coeffs.find(ns + "FIR").find(ns + "taps").text), dtype=np.float32)
            iir = coeffs.find(ns + "IIR")
            sections = [numbers(s.text) for s in (iir.findall(ns + "section") if iir is not None else [])]
            found.append((int(channel.get("Number")), taps, np.asarray(sections, dtype=np.float32).reshape(-1, 4)))
    return found


def fiir_block(path, live, rate, taps, sections, out, device_channels):
    by_number = {number: (t, s) for number, t, s in fiir_sets(path, live, rate)}
    block = bytearray()
    for index in device_channels:
        t, s = by_number[index + 1]
        if len(t) > taps or len(s) > sections:
            sys.exit("channel %d: %d taps / %d sections exceed the slot's %d / %d" % (index, len(t), len(s), taps,
                                                                                     sections))
        fir = np.zeros(taps, dtype="<f4")
        fir[: len(t)] = t
        iir = np.zeros((sections, 4), dtype="<f4")
        iir[: len(s)] = s
        block += fir.tobytes() + iir.tobytes()
    with open(out, "wb") as f:
        f.write(block)
    print("size %d crc %08X" % (len(block), zlib.crc32(bytes(block)) & 0xFFFFFFFF))


def filter_channels(path, live, limits, outputs):
    f32 = np.float32
    by_number = {int(c.get("Number")): c for c, _ in channel_elements(path, live)}
    chosen = []
    for output in outputs:
        index, _, flag = output.partition("=")
        chosen.append((by_number[int(index) + 1], flag))
    parts = limits.split(";") if limits != "-" else []
    high = f32(0)
    for channel, _ in chosen:
        high = max(high, f32(float(channel.get("MaxFilterGaindB", "0"))))
    if len(parts) == 2:
        comp = min(high, f32(float(parts[1])))
        excess = f32(high - comp)
    else:
        comp = excess = f32(0)
    for position, (channel, flag) in enumerate(chosen):
        gain = f32(float(channel.get("GaindB", "0")))
        if limits != "-":
            gain = f32(gain - excess) if flag else f32(gain + comp)
        print("%d %s %.9g %s" % (position, channel.get("Name"), gain, "true" if flag == "true" else "false"))


def endpoint_cells(path, live, rate, record, proto_dir):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "endpoint_peer"))
    import endpoint_peer
    from google.protobuf import symbol_database

    endpoint_peer.load_modules(proto_dir)
    symbols = symbol_database.Default()
    expected = fiir_sets(path, live, rate)
    corrections = [(float(c.get("GaindB")), float(c.get("Delayms"))) for c, _ in channel_elements(path, live)]
    bits = lambda values: np.asarray(values, dtype="<f4").tobytes()
    failures, cells, cell_input = [], 0, None
    with open(record, encoding="utf-8") as f:
        calls = [json.loads(line) for line in f if line.strip()]
    for call in (c for c in calls if c.get("phase") == "end"):
        method = call["method"]
        kind = {"BeginFilterTransfer": "SlotInfo", "EndFilterTransfer": "Index", "SetTransferCell": "CellIndex",
                "SetCellFIIR": "FIIR", "SetInputGainDelay": "GainDelay"}.get(method)
        if kind is None:
            continue
        request = symbols.GetSymbol("kelo.endpoint." + kind).FromString(bytes.fromhex(call.get("request_hex", "")))
        if method == "BeginFilterTransfer":
            print("transfer slot=%d name=%s" % (request.slot_index, request.name))
        elif method == "EndFilterTransfer":
            print("end slot=%d" % request.i)
        elif method == "SetTransferCell":
            cell_input = request.input_idx
        elif method == "SetInputGainDelay":
            if not 0 <= request.input_idx < len(corrections):
                failures.append("gain and delay of input %d: the file has no such channel" % request.input_idx)
            elif bits([request.gain_db, request.delay_ms]) != bits(corrections[request.input_idx]):
                failures.append("input %d: gain %r dB, delay %r ms; the file says %r" % (
                    request.input_idx, request.gain_db, request.delay_ms, corrections[request.input_idx]))
        else:
            cells += 1
            if cell_input is None or not 0 <= cell_input < len(expected):
                failures.append("cell of input %s: the file has no such channel" % cell_input)
                continue
            _, taps, sections = expected[cell_input]
            if request.info.samplerate != rate:
                failures.append("cell %d: rate %r" % (cell_input, request.info.samplerate))
            if bits(request.fir.fir_taps) != bits(taps):
                failures.append("cell %d: %d taps differ from the file's %d" % (cell_input, len(request.fir.fir_taps),
                                                                               len(taps)))
            biquads = [(b.a1, b.a2, b.b0, b.b1, b.b2) for b in request.iir.biquads]
            wanted = [tuple(s) + (0.0,) for s in sections]
            if len(biquads) != len(wanted) or bits(biquads) != bits(wanted):
                failures.append("cell %d: %d biquads differ from the file's %d sections" % (cell_input, len(biquads),
                                                                                           len(wanted)))
    print("cells %d" % cells)
    for text in failures:
        print("FAIL " + text)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "extract":
        extract(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "fiir":
        fiir(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif mode == "resample":
        resample(sys.argv[2], sys.argv[3])
    elif mode == "fiir-block":
        fiir_block(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), sys.argv[7],
                   [int(c) for c in sys.argv[8:]])
    elif mode == "filter-channels":
        filter_channels(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    elif mode == "endpoint-cells":
        endpoint_cells(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        sys.exit("unknown mode " + mode)
