#!/usr/bin/python3
"""Draws the program's pictures (assets/img) as antialiased RGBA PNG files.

Standard library only: shapes are signed-distance functions sampled once per pixel,
the PNG is written with zlib and struct. Run it from anywhere; it rewrites the files
under assets/img next to this script's folder. The output is deterministic, so the
committed PNGs only change when a drawing here changes.
"""
import math
import os
import struct
import zlib

INK = (58, 63, 68)
BLUE = (46, 124, 214)
DARKBLUE = (30, 88, 160)
GREEN = (59, 165, 92)
RED = (214, 69, 65)
DARKRED = (160, 40, 38)
ORANGE = (232, 163, 61)
GREY = (150, 156, 162)
LIGHT = (226, 230, 234)
WHITE = (255, 255, 255)
WOOD = (176, 128, 84)
FABRIC = (96, 116, 140)


class Canvas:
    """Premultiplied RGBA float buffer; shapes are painted with 'over' compositing."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def paint(self, shape, color, alpha=1.0):
        sdf, (x0, y0, x1, y1) = shape
        x0 = max(0, int(math.floor(x0 - 1)))
        y0 = max(0, int(math.floor(y0 - 1)))
        x1 = min(self.w, int(math.ceil(x1 + 1)))
        y1 = min(self.h, int(math.ceil(y1 + 1)))
        r, g, b = (c / 255.0 for c in color)
        for y in range(y0, y1):
            row = y * self.w
            for x in range(x0, x1):
                cov = 0.5 - sdf(x + 0.5, y + 0.5)
                if cov <= 0.0:
                    continue
                a = min(cov, 1.0) * alpha
                p = self.px[row + x]
                k = 1.0 - a
                p[0] = r * a + p[0] * k
                p[1] = g * a + p[1] * k
                p[2] = b * a + p[2] * k
                p[3] = a + p[3] * k

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0.0:
                    r, g, b = r / a, g / a, b / a
                raw.extend(int(round(max(0.0, min(1.0, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


# ---- shapes: (signed distance function, bounding box) --------------------------------

def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r, w):
    return (lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - w / 2.0,
            (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy, hw, hh = (x0 + x1) / 2.0, (y0 + y1) / 2.0, (x1 - x0) / 2.0, (y1 - y0) / 2.0

    def sdf(x, y):
        qx = abs(x - cx) - hw + radius
        qy = abs(y - cy) - hh + radius
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius

    return (sdf, (x0, y0, x1, y1))


def frame(x0, y0, x1, y1, radius, w):
    inner = box(x0, y0, x1, y1, radius)[0]
    return (lambda x, y: abs(inner(x, y) + w / 2.0) - w / 2.0, (x0, y0, x1, y1))


def line(ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1e-9

    def sdf(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - w / 2.0

    return (sdf, (min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w))


def polyline(points, w):
    parts = [line(*points[i], *points[i + 1], w) for i in range(len(points) - 1)]
    return union(*parts)


def polygon(points):
    n = len(points)

    def sdf(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -d if inside else d

    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return (sdf, (min(xs), min(ys), max(xs), max(ys)))


def union(*shapes):
    fs = [s[0] for s in shapes]
    bb = (min(s[1][0] for s in shapes), min(s[1][1] for s in shapes),
          max(s[1][2] for s in shapes), max(s[1][3] for s in shapes))
    return (lambda x, y: min(f(x, y) for f in fs), bb)


def cut(shape, hole):
    f, g = shape[0], hole[0]
    return (lambda x, y: max(f(x, y), -g(x, y)), shape[1])


def clip(shape, keep):
    f, g = shape[0], keep[0]
    return (lambda x, y: max(f(x, y), g(x, y)), shape[1])


GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    " ": ["00000"] * 7,
}


def text(c, s, x, y, cell, color):
    """Block letters: each lit cell of the 5x7 glyph is a slightly rounded square."""
    for ch in s:
        for row, bits in enumerate(GLYPHS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    px, py = x + col * cell, y + row * cell
                    c.paint(box(px, py, px + cell, py + cell, cell * 0.2), color)
        x += 6 * cell


def text_width(s, cell):
    return (6 * len(s) - 1) * cell


# ---- the pictures ---------------------------------------------------------------------

def arrow_circle(direction):
    c = Canvas(32, 32)
    c.paint(circle(16, 16, 15), BLUE)
    s = 1 if direction == "right" else -1
    c.paint(polyline([(16 - 3 * s, 9), (16 + 4 * s, 16), (16 - 3 * s, 23)], 3.2), WHITE)
    return c


def play_button(color, stop):
    c = Canvas(48, 48)
    c.paint(circle(24, 24, 22), color)
    if stop:
        c.paint(box(16, 16, 32, 32, 2.5), WHITE)
    else:
        c.paint(polygon([(19, 14), (35, 24), (19, 34)]), WHITE)
    return c


def chain(color, linked, size=20):
    c = Canvas(size, size)
    k = size / 20.0
    if linked:
        c.paint(frame(2 * k, 6 * k, 12 * k, 14 * k, 4 * k, 2 * k), color)
        c.paint(frame(8 * k, 6 * k, 18 * k, 14 * k, 4 * k, 2 * k), color)
    else:
        c.paint(frame(1 * k, 6 * k, 9 * k, 14 * k, 4 * k, 2 * k), color)
        c.paint(frame(11 * k, 6 * k, 19 * k, 14 * k, 4 * k, 2 * k), color)
        c.paint(line(10 * k, 2 * k, 10 * k, 4 * k, 1.5 * k), color)
        c.paint(line(10 * k, 16 * k, 10 * k, 18 * k, 1.5 * k), color)
    return c


def checkbox(checked, enabled):
    c = Canvas(18, 18)
    edge = INK if enabled else GREY
    if checked:
        c.paint(box(1, 1, 17, 17, 3), BLUE if enabled else GREY)
        c.paint(polyline([(4.5, 9.5), (7.5, 12.5), (13.5, 5.5)], 2.2), WHITE)
    else:
        c.paint(box(1, 1, 17, 17, 3), WHITE if enabled else LIGHT)
        c.paint(frame(1, 1, 17, 17, 3, 1.5), edge)
    return c


def cross(c, cx, cy, r, w, color):
    c.paint(line(cx - r, cy - r, cx + r, cy + r, w), color)
    c.paint(line(cx - r, cy + r, cx + r, cy - r, w), color)


def clear_icon():
    c = Canvas(16, 16)
    c.paint(circle(8, 8, 7.5), GREY)
    cross(c, 8, 8, 3, 1.8, WHITE)
    return c


def coaster_knob(side):
    c = Canvas(24, 48)
    cx = 24 if side == "left" else 0
    c.paint(clip(circle(cx, 24, 22), box(0, 0, 24, 48)), INK)
    c.paint(clip(circle(cx, 24, 19), box(0, 0, 24, 48)), GREY)
    for dy in (-6, 0, 6):
        x0, x1 = (10, 20) if side == "left" else (4, 14)
        c.paint(line(x0, 24 + dy, x1, 24 + dy, 2), LIGHT)
    return c


def wordmark(word, cell, color, accent=None, pad=4):
    w = text_width(word, cell) + 2 * pad + (4.5 * cell if accent else 0)
    h = 7 * cell + 2 * pad
    c = Canvas(int(math.ceil(w)), int(math.ceil(h)))
    x = pad
    if accent:
        # one period of a wave in front of the name
        pts = [(x + i * 0.25 * cell, pad + 3.5 * cell - math.sin(i / 12.0 * 2 * math.pi) * 2.5 * cell)
               for i in range(13)]
        c.paint(polyline(pts, cell * 0.7), accent)
        x += 4.5 * cell
    text(c, word, x, pad, cell, color)
    return c


def status_circle(color, glyph):
    c = Canvas(32, 32)
    c.paint(circle(16, 16, 15), color)
    if glyph == "x":
        cross(c, 16, 16, 6, 3.2, WHITE)
    elif glyph == "check":
        c.paint(polyline([(9, 16.5), (14, 21.5), (23, 11)], 3.4), WHITE)
    return c


def warning_icon():
    c = Canvas(32, 32)
    c.paint(union(polygon([(16, 3), (30, 28), (2, 28)]), polyline([(16, 3), (30, 28), (2, 28), (16, 3)], 2)), ORANGE)
    c.paint(line(16, 11, 16, 19, 3.2), WHITE)
    c.paint(circle(16, 24, 1.8), WHITE)
    return c


def tray_arrow(up):
    c = Canvas(32, 32)
    c.paint(polyline([(4, 19), (4, 28), (28, 28), (28, 19)], 3), INK)
    if up:
        c.paint(line(16, 22, 16, 5, 3), BLUE)
        c.paint(polyline([(9, 11), (16, 4), (23, 11)], 3), BLUE)
    else:
        c.paint(line(16, 4, 16, 21, 3), BLUE)
        c.paint(polyline([(9, 15), (16, 22), (23, 15)], 3), BLUE)
    return c


def axes(c, color=INK):
    c.paint(polyline([(4, 3), (4, 28), (29, 28)], 2), color)


def graph_icon():
    c = Canvas(32, 32)
    axes(c)
    c.paint(polyline([(6, 22), (11, 14), (16, 18), (21, 8), (27, 12)], 2.2), BLUE)
    return c


def impulse_icon():
    c = Canvas(32, 32)
    axes(c)
    pts = [(6, 20), (11, 20), (13, 5), (15, 26), (17, 15), (19, 22), (22, 19), (28, 20)]
    c.paint(polyline(pts, 2), BLUE)
    return c


def spectrum_icon():
    c = Canvas(32, 32)
    axes(c)
    pts = [(6 + i, 22 - 10 * math.exp(-((i - 8) / 5.0) ** 2) - 3 * math.sin(i / 2.0)) for i in range(0, 23)]
    c.paint(polyline(pts, 2), GREEN)
    return c


def results_icon():
    c = Canvas(32, 32)
    axes(c)
    for i, h in enumerate((10, 17, 13, 21)):
        x = 8 + i * 5
        c.paint(box(x, 27 - h, x + 3.5, 27), BLUE)
    return c


def link_arrow():
    c = Canvas(24, 24)
    c.paint(line(3, 12, 19, 12, 2.4), BLUE)
    c.paint(polyline([(13, 6), (20, 12), (13, 18)], 2.4), BLUE)
    return c


def tape_icon():
    c = Canvas(32, 32)
    c.paint(box(3, 6, 23, 26, 5), ORANGE)
    c.paint(circle(13, 16, 4), INK)
    c.paint(box(20, 20, 30, 26), LIGHT)
    for x in (23, 26, 29):
        c.paint(line(x, 20, x, 22.5, 1), INK)
    return c


def delete_icon(bg):
    c = Canvas(20, 20)
    c.paint(circle(10, 10, 9.5), bg)
    cross(c, 10, 10, 4, 2.2, WHITE)
    return c


def pointer_icon():
    c = Canvas(24, 24)
    c.paint(union(circle(12, 9, 8), polygon([(5, 12), (19, 12), (12, 23)])), BLUE)
    c.paint(circle(12, 9, 3.2), WHITE)
    return c


def microphone(c, cx, top, scale, color):
    s = scale
    c.paint(box(cx - 5 * s, top, cx + 5 * s, top + 16 * s, 5 * s), color)
    c.paint(clip(ring(cx, top + 10 * s, 8 * s, 2 * s), box(cx - 12 * s, top + 10 * s, cx + 12 * s, top + 20 * s)), color)
    c.paint(line(cx, top + 19 * s, cx, top + 24 * s, 2 * s), color)
    c.paint(line(cx - 5 * s, top + 24 * s, cx + 5 * s, top + 24 * s, 2 * s), color)


def mic_state(color, badge=None, halo=None, alpha=1.0):
    c = Canvas(40, 40)
    if halo:
        c.paint(ring(20, 20, 18, 2.5), halo)
    microphone(c, 20, 7, 1.0, color) if alpha == 1.0 else None
    if alpha != 1.0:
        tmp = Canvas(40, 40)
        microphone(tmp, 20, 7, 1.0, color)
        for p in tmp.px:
            p[:] = [v * alpha for v in p]
        c = tmp
    if badge == "check":
        c.paint(circle(31, 31, 7), GREEN)
        c.paint(polyline([(27.5, 31), (30, 33.5), (34.5, 28.5)], 1.8), WHITE)
    elif badge == "x":
        c.paint(circle(31, 31, 7), RED)
        cross(c, 31, 31, 2.8, 1.8, WHITE)
    elif badge == "dots":
        for i in range(3):
            c.paint(circle(26 + 5 * i, 34, 1.8), ORANGE)
    return c


def mic_icon():
    c = Canvas(32, 32)
    microphone(c, 16, 3, 1.0, INK)
    return c


def move_icon(size):
    c = Canvas(size, size)
    k = size / 32.0
    m = 16 * k
    c.paint(line(4 * k, m, 28 * k, m, 2.4 * k), INK)
    c.paint(line(m, 4 * k, m, 28 * k, 2.4 * k), INK)
    for ax, ay, bx, by, cx2, cy2 in ((4, 16, 9, 11, 9, 21), (28, 16, 23, 11, 23, 21),
                                     (16, 4, 11, 9, 21, 9), (16, 28, 11, 23, 21, 23)):
        c.paint(polygon([(ax * k, ay * k), (bx * k, by * k), (cx2 * k, cy2 * k)]), INK)
    return c


def project_icon():
    c = Canvas(32, 32)
    c.paint(union(box(3, 7, 14, 12, 2), box(3, 10, 29, 27, 2.5)), ORANGE)
    c.paint(box(3, 13, 29, 27, 2.5), (244, 190, 96))
    return c


def projections_icon():
    c = Canvas(32, 32)
    c.paint(polygon([(6, 16), (28, 5), (28, 27)]), BLUE, 0.35)
    c.paint(box(3, 11, 9, 21, 1.5), INK)
    c.paint(line(28, 5, 28, 27, 2), BLUE)
    return c


def minus_circle(bg):
    c = Canvas(20, 20)
    c.paint(circle(10, 10, 9.5), bg)
    c.paint(line(5.5, 10, 14.5, 10, 2.4), WHITE)
    return c


def speaker_icon():
    c = Canvas(32, 32)
    c.paint(box(8, 2, 24, 30, 3), INK)
    c.paint(circle(16, 9, 3), LIGHT)
    c.paint(circle(16, 20.5, 6), LIGHT)
    c.paint(circle(16, 20.5, 2.5), GREY)
    return c


def start_stop(stop):
    c = Canvas(32, 32)
    if stop:
        c.paint(box(6, 6, 26, 26, 3), RED)
    else:
        c.paint(polygon([(8, 4), (27, 16), (8, 28)]), GREEN)
    return c


def trashcan():
    c = Canvas(32, 32)
    c.paint(polygon([(7, 11), (25, 11), (23, 30), (9, 30)]), GREY)
    for x in (12.5, 16, 19.5):
        c.paint(line(x, 14, x, 27, 1.5), LIGHT)
    c.paint(box(5, 6, 27, 9.5, 1.5), INK)
    c.paint(box(13, 3, 19, 6.5, 1.5), INK)
    c.paint(polygon([(9, 1), (15, 3), (12, 6)]), WHITE)
    c.paint(polyline([(9, 1), (15, 3), (12, 6), (9, 1)], 1), GREY)
    return c


def volume_icon():
    c = Canvas(32, 32)
    c.paint(polygon([(3, 12), (9, 12), (16, 5), (16, 27), (9, 20), (3, 20)]), INK)
    right = box(17, 0, 32, 32)
    c.paint(clip(ring(16, 16, 6, 2), right), INK)
    c.paint(clip(ring(16, 16, 11, 2), right), INK)
    return c


def window_button(kind, state):
    c = Canvas(24, 24)
    glyph = INK
    if state == "mouseover":
        c.paint(circle(12, 12, 11), RED if kind == "cl" else LIGHT)
        glyph = WHITE if kind == "cl" else INK
    elif state == "mousedown":
        c.paint(circle(12, 12, 11), DARKRED if kind == "cl" else GREY)
        glyph = WHITE
    if kind == "cl":
        cross(c, 12, 12, 4.5, 2, glyph)
    elif kind == "max":
        c.paint(frame(7, 7, 17, 17, 1, 2), glyph)
    else:
        c.paint(line(7, 16, 17, 16, 2), glyph)
    return c


def zoom_minus():
    c = Canvas(24, 24)
    c.paint(ring(10, 10, 7, 2.4), BLUE)
    c.paint(line(15, 15, 21, 21, 3.2), BLUE)
    c.paint(line(6.5, 10, 13.5, 10, 2.2), BLUE)
    return c


def export_icon():
    c = Canvas(32, 32)
    c.paint(box(4, 4, 22, 28, 2), LIGHT)
    c.paint(frame(4, 4, 22, 28, 2, 2), INK)
    c.paint(line(13, 16, 27, 16, 2.6), BLUE)
    c.paint(polyline([(22, 11), (28, 16), (22, 21)], 2.6), BLUE)
    return c


# Listening areas: a picture for the room view, front and top views, and a list icon.

def seat_front(c, x, y, w, h, arms, color):
    """A seat seen from the front: backrest, cushion and optional arm rests; (x, y) is the top-left."""
    c.paint(box(x + 0.08 * w, y, x + 0.92 * w, y + 0.62 * h, 0.08 * w), color)
    c.paint(box(x + 0.04 * w, y + 0.5 * h, x + 0.96 * w, y + 0.78 * h, 0.06 * w), tuple(min(255, v + 30) for v in color))
    if arms:
        c.paint(box(x, y + 0.35 * h, x + 0.12 * w, y + 0.82 * h, 0.05 * w), color)
        c.paint(box(x + 0.88 * w, y + 0.35 * h, x + w, y + 0.82 * h, 0.05 * w), color)
    c.paint(box(x + 0.1 * w, y + 0.78 * h, x + 0.16 * w, y + h), INK)
    c.paint(box(x + 0.84 * w, y + 0.78 * h, x + 0.9 * w, y + h), INK)


def seat_top(c, x, y, w, h, arms, color):
    """A seat seen from above: backrest at the top, cushion below, optional arms."""
    c.paint(box(x, y, x + w, y + h, 0.1 * min(w, h)), color)
    c.paint(box(x + (0.14 if arms else 0.04) * w, y + 0.3 * h, x + (0.86 if arms else 0.96) * w, y + 0.95 * h,
                0.08 * min(w, h)), tuple(min(255, v + 30) for v in color))


def room_floor(c):
    c.paint(box(0, 0, c.w, c.h, 10), LIGHT)


def speaker_marks(c):
    c.paint(box(16, 10, 34, 34, 3), INK)
    c.paint(box(c.w - 34, 10, c.w - 16, 34, 3), INK)


def room_pictures(kind):
    pics = {}
    count, seat_w, arms, color = {"chair": (1, 70, True, WOOD), "sofa": (3, 50, True, FABRIC),
                                  "auditorium": (5, 34, False, RED)}[kind]
    rows = 3 if kind == "auditorium" else 1

    def front():
        c = Canvas(240, 160)
        room_floor(c)
        speaker_marks(c)
        total = count * seat_w
        for r in range(rows):
            shrink = 1.0 - 0.12 * r
            sw = seat_w * shrink
            x0 = (240 - count * sw) / 2.0
            for i in range(count if kind != "sofa" else 1):
                w = sw if kind != "sofa" else total
                seat_front(c, x0 + i * sw, 70 - 22 * r, w, 60 * shrink, arms, color)
        return c

    def top():
        c = Canvas(240, 160)
        room_floor(c)
        speaker_marks(c)
        for r in range(rows):
            x0 = (240 - count * seat_w) / 2.0
            if kind == "sofa":
                seat_top(c, x0, 80, count * seat_w, 46, True, color)
            else:
                for i in range(count):
                    seat_top(c, x0 + i * seat_w + 2, 60 + 30 * r, seat_w - 4, 26 if rows > 1 else 50, arms, color)
        return c

    def view():
        c = front()
        c.paint(circle(120, 40, 5), BLUE)
        c.paint(ring(120, 40, 9, 1.5), BLUE)
        return c

    def icon():
        c = Canvas(40, 40)
        if kind == "sofa":
            seat_front(c, 2, 10, 36, 24, True, color)
        elif kind == "chair":
            seat_front(c, 8, 6, 24, 30, True, color)
        else:
            for r in range(2):
                for i in range(3):
                    seat_front(c, 3 + i * 12, 8 + r * 14, 10, 13, False, color)
        return c

    pics["%s-front.png" % kind] = front()
    pics["%s-icon.png" % kind] = icon()
    pics["%s-top.png" % kind] = top()
    pics["%s.png" % kind] = view()
    return pics


def pictures():
    p = {
        "Logo.png": wordmark("HALVO", 6, INK, accent=BLUE, pad=6),
        "Logos/Vesko/VESKO.png": wordmark("VESKO", 5, DARKBLUE),
        "Logos/Trevane/TREVANE.png": wordmark("TREVANE", 5, GREEN),
        "Logos/Trevane/TREVANE_small.png": wordmark("TREVANE", 2, GREEN, pad=2),
        "back.png": arrow_circle("left"),
        "forward.png": arrow_circle("right"),
        "button-play.png": play_button(GREEN, False),
        "button-stop.png": play_button(RED, True),
        "chart/link-button.png": chain(INK, True),
        "chart/unlink-button-over.png": chain(BLUE, False),
        "chart/unlink-button.png": chain(GREY, False),
        "checkbox-false-disabled.png": checkbox(False, False),
        "checkbox-false.png": checkbox(False, True),
        "checkbox-true-disabled.png": checkbox(True, False),
        "checkbox-true.png": checkbox(True, True),
        "clear.png": clear_icon(),
        "coaster-knob-left.png": coaster_knob("left"),
        "coaster-knob-right.png": coaster_knob("right"),
        "tunvik.png": wordmark("TUNVIK", 5, INK, accent=BLUE),
        "tunvik_LE.png": wordmark("TUNVIK LE", 5, INK, accent=GREEN),
        "error.png": status_circle(RED, "x"),
        "export.png": export_icon(),
        "graph.png": graph_icon(),
        "impulse-icon.png": impulse_icon(),
        "link-arrow.png": link_arrow(),
        "linked.png": chain(BLUE, True),
        "measurement_tape.png": tape_icon(),
        "measurements/controls/delete-down.png": delete_icon(DARKRED),
        "measurements/controls/delete-normal.png": delete_icon(GREY),
        "measurements/controls/delete-over.png": delete_icon(RED),
        "measurements/controls/pointer.png": pointer_icon(),
        "measurements/microphone/hot-mic-active.png": mic_state(RED, halo=RED),
        "measurements/microphone/hot-mic.png": mic_state(ORANGE),
        "measurements/microphone/micro-failed.png": mic_state(INK, badge="x"),
        "measurements/microphone/micro-invisible.png": mic_state(GREY, alpha=0.3),
        "measurements/microphone/micro-measuring.png": mic_state(BLUE, halo=BLUE),
        "measurements/microphone/micro-passed.png": mic_state(INK, badge="check"),
        "measurements/microphone/micro-processing.png": mic_state(INK, badge="dots"),
        "measurements/microphone/micro-ready.png": mic_state(INK),
        "mic.png": mic_icon(),
        "move-big.png": move_icon(32),
        "move.png": move_icon(20),
        "passed.png": status_circle(GREEN, "check"),
        "project.png": project_icon(),
        "projections.png": projections_icon(),
        "remove-channel-down.png": minus_circle(DARKRED),
        "remove-channel-hover.png": minus_circle(RED),
        "remove-channel-normal.png": minus_circle(GREY),
        "results.png": results_icon(),
        "speaker_icon.png": speaker_icon(),
        "spectrum-icon.png": spectrum_icon(),
        "start.png": start_stop(False),
        "stop.png": start_stop(True),
        "trashcan_full.png": trashcan(),
        "upload.png": tray_arrow(True),
        "volume_icon.png": volume_icon(),
        "warning_icon.png": warning_icon(),
        "zoom_minus_blue.png": zoom_minus(),
    }
    for kind in ("auditorium", "chair", "sofa"):
        for name, pic in room_pictures(kind).items():
            p["measurements/stereo/%s/%s" % (kind, name)] = pic
    for kind in ("cl", "max", "min"):
        for state in ("", "_mousedown", "_mouseover"):
            p["window_button_%s%s.png" % (kind, state)] = window_button(kind, state.lstrip("_"))
    return p


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "img")
    for name, canvas in sorted(pictures().items()):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
