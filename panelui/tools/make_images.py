#!/usr/bin/env python3
"""Draws the panel's images (simple shapes, anti-aliased by signed distance)
and writes them as PNG files into panelui/Res/. Uses the standard library only.

    python3 panelui/tools/make_images.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Res")


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]  # premultiplied

    def shape(self, sdf, rgba, box=None):
        """Paints where the signed distance sdf(x, y) is negative (inside)."""
        r, g, b, a = [c / 255.0 for c in rgba]
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        for y in range(max(0, int(y0) - 1), min(self.h, int(y1) + 2)):
            for x in range(max(0, int(x0) - 1), min(self.w, int(x1) + 2)):
                d = sdf(x + 0.5, y + 0.5)
                cov = min(1.0, max(0.0, 0.5 - d))
                if cov <= 0:
                    continue
                sa = a * cov
                p = self.px[y * self.w + x]
                p[0] = r * sa + p[0] * (1 - sa)
                p[1] = g * sa + p[1] * (1 - sa)
                p[2] = b * sa + p[2] * (1 - sa)
                p[3] = sa + p[3] * (1 - sa)

    def save(self, name):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                raw += bytes(int(round(max(0, min(1, v)) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        png += chunk(b"IEND", b"")
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(png)


# Signed distance functions.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, t):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - t / 2


def rrect(x0, y0, x1, y1, rad=0):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - rad, (y1 - y0) / 2 - rad

    def f(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - rad
    return f


def segment(ax, ay, bx, by, t):
    def f(x, y):
        px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
        return math.hypot(px - dx * h, py - dy * h) - t / 2
    return f


def polyline(points, t):
    segs = [segment(*points[i], *points[i + 1], t) for i in range(len(points) - 1)]
    return lambda x, y: min(s(x, y) for s in segs)


def polygon(points):
    def f(x, y):
        d, inside = 1e9, False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            d = min(d, segment(ax, ay, bx, by, 0)(x, y))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -d if inside else d
    return f


def union(*sdfs):
    return lambda x, y: min(f(x, y) for f in sdfs)


def grown(sdf, by):
    return lambda x, y: sdf(x, y) - by


def arc(cx, cy, r, t, a0, a1):
    """Ring part from angle a0 to a1 (degrees, clockwise on screen)."""
    def f(x, y):
        ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        within = lo <= ang <= hi if lo <= hi else (ang >= lo or ang <= hi)
        if within:
            return abs(math.hypot(x - cx, y - cy) - r) - t / 2
        ends = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))) for a in (a0, a1)]
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - t / 2
    return f


WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)
GREEN = (10, 143, 8, 255)
LIGHTGREEN = (76, 175, 80, 255)
RED = (211, 47, 47, 255)
ORANGE = (245, 124, 0, 255)
BLUE = (3, 155, 229, 255)
DARKBLUE = (0, 93, 197, 255)
GREY = (150, 150, 150, 255)
YELLOW = (255, 214, 0, 255)
# Pictures on the white laser screens and the light pages are drawn dark.
SLATE = (55, 71, 79, 255)
DEEPBLUE = (2, 119, 189, 255)
NAVY = (0, 47, 108, 255)


def check_mark(c, s, colour, t):
    c.shape(polyline([(0.22 * s, 0.52 * s), (0.42 * s, 0.72 * s), (0.78 * s, 0.3 * s)], t), colour)


def cross_mark(c, s, colour, t, m=0.3):
    c.shape(segment(m * s, m * s, (1 - m) * s, (1 - m) * s, t), colour)
    c.shape(segment((1 - m) * s, m * s, m * s, (1 - m) * s, t), colour)


def badge(name, s, fill, mark):
    c = Canvas(s, s)
    c.shape(circle(s / 2, s / 2, s / 2 - 0.5), fill)
    mark(c, s)
    c.save(name)


def plug(c, s, colour):
    c.shape(rrect(0.3 * s, 0.35 * s, 0.7 * s, 0.62 * s, 0.06 * s), colour)
    c.shape(segment(0.4 * s, 0.18 * s, 0.4 * s, 0.35 * s, 0.08 * s), colour)
    c.shape(segment(0.6 * s, 0.18 * s, 0.6 * s, 0.35 * s, 0.08 * s), colour)
    c.shape(segment(0.5 * s, 0.62 * s, 0.5 * s, 0.85 * s, 0.08 * s), colour)


def status_icons():
    s = 40
    badge("isconnected.png", s, LIGHTGREEN, lambda c, s: plug(c, s, WHITE))
    badge("isnotconnected.png", s, RED, lambda c, s: cross_mark(c, s, WHITE, 0.12 * s))
    badge("calibrated.png", s, LIGHTGREEN, lambda c, s: check_mark(c, s, WHITE, 0.12 * s))

    def exclamation(c, s):
        c.shape(segment(s / 2, 0.22 * s, s / 2, 0.58 * s, 0.13 * s), WHITE)
        c.shape(circle(s / 2, 0.76 * s, 0.07 * s), WHITE)
    badge("notcalibrated.png", s, ORANGE, exclamation)

    def pen(colour):
        return lambda c, s: c.shape(polyline([(0.3 * s, 0.72 * s), (0.72 * s, 0.28 * s)], 0.14 * s), colour)
    badge("tarselcalibrated.png", s, LIGHTGREEN, pen(WHITE))

    def pen_crossed(c, s):
        pen(WHITE)(c, s)
        c.shape(segment(0.25 * s, 0.25 * s, 0.75 * s, 0.75 * s, 0.08 * s), RED)
    badge("tarselnotcalibrated.png", s, GREY, pen_crossed)

    c = Canvas(s, s)
    c.shape(circle(0.3 * s, 0.7 * s, 0.08 * s), YELLOW)
    for r in (0.25, 0.45):
        c.shape(arc(0.3 * s, 0.7 * s, r * s, 0.08 * s, 275, 355), YELLOW)
    c.save("issignal.png")

    def up_arrow(c, s):
        c.shape(polygon([(0.5 * s, 0.2 * s), (0.75 * s, 0.5 * s), (0.25 * s, 0.5 * s)]), WHITE)
        c.shape(segment(0.5 * s, 0.45 * s, 0.5 * s, 0.78 * s, 0.12 * s), WHITE)
    badge("update.png", s, BLUE, up_arrow)

    c = Canvas(56, 56)
    plug(c, 56, WHITE)
    c.save("isconnected_white.png")
    badge("check_green.png", s, LIGHTGREEN, lambda c, s: check_mark(c, s, WHITE, 0.12 * s))
    badge("fail.png", s, RED, lambda c, s: cross_mark(c, s, WHITE, 0.12 * s))


def menu_icons():
    s = 54
    c = Canvas(s, s)
    c.shape(ring(s / 2, s / 2, 0.3 * s, 0.07 * s), WHITE)
    c.shape(segment(s / 2, 0.05 * s, s / 2, 0.95 * s, 0.05 * s), WHITE)
    c.shape(segment(0.05 * s, s / 2, 0.95 * s, s / 2, 0.05 * s), WHITE)
    c.save("calibration2.png")

    c = Canvas(s, s)
    c.shape(polyline([(0.25 * s, 0.75 * s), (0.75 * s, 0.25 * s)], 0.14 * s), WHITE)
    c.shape(polygon([(0.15 * s, 0.85 * s), (0.2 * s, 0.68 * s), (0.32 * s, 0.8 * s)]), WHITE)
    c.save("tarsel2.png")

    c = Canvas(s, s)
    c.shape(ring(0.42 * s, 0.42 * s, 0.24 * s, 0.08 * s), WHITE)
    c.shape(segment(0.6 * s, 0.6 * s, 0.85 * s, 0.85 * s, 0.12 * s), WHITE)
    c.save("diagnose2.png")

    c = Canvas(s, s)
    c.shape(arc(s / 2, 0.54 * s, 0.32 * s, 0.08 * s, 300, 240), WHITE)
    c.shape(segment(s / 2, 0.12 * s, s / 2, 0.5 * s, 0.08 * s), WHITE)
    c.save("quit2.png")


def loaders():
    for name, colour in (("loading.png", WHITE), ("loading_black.png", BLACK)):
        c = Canvas(32, 32)
        c.shape(arc(16, 16, 12, 4, 0, 280), colour)
        c.save(name)


def app_icon():
    c = Canvas(64, 64)
    c.shape(rrect(2, 2, 62, 62, 12), DARKBLUE)
    c.shape(ring(32, 32, 16, 4), WHITE)
    c.shape(circle(32, 32, 6), (255, 82, 82, 255))
    c.save("Kavrel.png")


def splashes():
    variants = {
        "splash.png": (DARKBLUE, 2),
        "splash_BRASK_Edition.png": ((0, 121, 107, 255), 2),
        "splash_v3.png": (DARKBLUE, 3),
        "splash_v3_BRASK_Edition.png": ((0, 121, 107, 255), 3),
    }
    w, h = 400, 240
    for name, (accent, dots) in variants.items():
        c = Canvas(w, h)
        c.shape(rrect(0, 0, w, h, 24), (51, 51, 51, 255))  # corners stay transparent
        c.shape(rrect(0, 150, w, 168, 0), accent)
        c.shape(ring(110, 80, 40, 8), WHITE)
        c.shape(circle(110, 80, 12), (255, 82, 82, 255))
        for k in range(dots):
            c.shape(circle(200 + 45 * k, 80, 14), accent)
        c.save(name)


def arrow_head(cx, cy, r, angle, clockwise, size):
    """A triangle at the end of an arc, pointing along it."""
    a = math.radians(angle)
    ex, ey = cx + r * math.cos(a), cy + r * math.sin(a)
    sign = 1 if clockwise else -1
    tx, ty = -math.sin(a) * sign, math.cos(a) * sign  # direction of travel on screen
    nx, ny = math.cos(a), math.sin(a)
    return polygon([(ex + tx * size, ey + ty * size),
                    (ex + nx * size * 0.8 - tx * size * 0.3, ey + ny * size * 0.8 - ty * size * 0.3),
                    (ex - nx * size * 0.8 - tx * size * 0.3, ey - ny * size * 0.8 - ty * size * 0.3)])


def gear(cx, cy, r, teeth):
    """A gear wheel with a hole, as one signed distance."""
    parts = [circle(cx, cy, r)]
    for k in range(teeth):
        a = 2 * math.pi * k / teeth
        parts.append(segment(cx + r * math.cos(a), cy + r * math.sin(a),
                             cx + (r + 5) * math.cos(a), cy + (r + 5) * math.sin(a), 6))
    wheel = union(*parts)
    hole = circle(cx, cy, r * 0.35)
    return lambda x, y: max(wheel(x, y), -hole(x, y))


def diagrams():
    # The accessory's surface with its four calibration points and the pen,
    # in outline on the light page.
    c = Canvas(330, 295)
    frame = rrect(10, 10, 320, 285, 6)
    c.shape(lambda x, y: abs(frame(x, y) + 2) - 2, SLATE)
    for x, y in ((30, 30), (300, 30), (30, 265), (300, 265)):
        c.shape(circle(x, y, 8), RED)
    c.shape(polyline([(120, 200), (200, 120)], 10), SLATE)
    c.shape(polygon([(112, 208), (118, 190), (130, 202)]), SLATE)
    c.save("tarseldiagram.png")

    # White with a dark rim: it shows on the green and on the yellow done dot.
    c = Canvas(40, 40)
    check_mark(c, 40, SLATE, 9)
    check_mark(c, 40, WHITE, 5)
    c.save("check.png")

    # A hand pointing up with its index finger: light grey with a dark outline,
    # so that it shows on the white laser screen.
    c = Canvas(80, 90)
    hand = union(rrect(30, 4, 44, 52, 7),          # index finger
                 rrect(42, 30, 54, 56, 6),         # folded fingers
                 rrect(52, 34, 64, 58, 6),
                 rrect(62, 38, 74, 60, 6),
                 rrect(28, 44, 74, 86, 12),        # palm
                 segment(30, 66, 14, 50, 11))      # thumb
    c.shape(grown(hand, 2.5), SLATE)
    c.shape(hand, (176, 190, 197, 255))
    c.save("handleftwhite.png")

    c = Canvas(90, 30)
    c.shape(circle(15, 15, 11), BLUE)
    c.shape(segment(32, 15, 52, 15, 4), GREY)
    c.shape(polygon([(52, 8), (62, 15), (52, 22)]), GREY)
    c.shape(circle(75, 15, 11), GREEN)
    c.save("bluetogreen.png")

    # A gear and the way to turn it, dark on the white laser screen.
    for name, clockwise in (("physicalalign_horizontal_CW.png", True),
                            ("physicalalign_horizontal_CCW.png", False)):
        c = Canvas(100, 100)
        c.shape(gear(50, 56, 20, 8), SLATE)
        c.shape(arc(50, 56, 38, 7, 205, 335), DEEPBLUE)
        c.shape(arrow_head(50, 56, 38, 335 if clockwise else 205, clockwise, 12), DEEPBLUE)
        c.save(name)

    for name, left in (("physicalalignleft.png", True), ("physicalalignright.png", False)):
        c = Canvas(100, 60)
        if left:
            c.shape(polygon([(5, 30), (35, 8), (35, 52)]), BLUE)
            c.shape(segment(30, 30, 95, 30, 12), BLUE)
        else:
            c.shape(polygon([(95, 30), (65, 8), (65, 52)]), BLUE)
            c.shape(segment(5, 30, 70, 30, 12), BLUE)
        c.save(name)

    def unit(c, w):
        c.shape(rrect(w * 0.3, 10, w * 0.7, 30, 4), WHITE)  # the touch unit
        c.shape(circle(w * 0.42, 20, 6), DARKBLUE)
        c.shape(circle(w * 0.58, 20, 6), DARKBLUE)

    c = Canvas(200, 140)
    unit(c, 200)
    c.shape(segment(100, 30, 100, 120, 3), (255, 82, 82, 255))
    c.shape(circle(60, 110, 8), WHITE)
    c.shape(circle(140, 110, 8), WHITE)
    c.save("physicalaligninfo.png")

    c = Canvas(200, 140)
    unit(c, 200)
    c.shape(arc(84, 20, 16, 4, 200, 340), WHITE)
    c.shape(segment(100, 40, 100, 125, 4), WHITE)
    c.shape(polygon([(90, 110), (110, 110), (100, 130)]), WHITE)
    c.save("V_Align.png")

    c = Canvas(200, 140)
    unit(c, 200)
    c.shape(arc(116, 20, 16, 4, 200, 340), WHITE)
    c.shape(segment(30, 90, 170, 90, 4), WHITE)
    c.shape(polygon([(170, 80), (190, 90), (170, 100)]), WHITE)
    c.save("H_Align.png")

    c = Canvas(30, 30)  # soft shadow for a border image: opaque edge fading inwards
    for k in range(8):
        c.shape(ring(15, 15, 14 - k, 1.2), (0, 0, 0, 40))
    c.save("shadow.png")

    # A finger tracing a row of dots on the blue info box: the dots behind
    # it faded, the finger dark.
    c = Canvas(200, 100)
    for k in range(6):
        c.shape(circle(20 + 32 * k, 70, 10), WHITE if k > 2 else (255, 255, 255, 70))
    c.shape(rrect(95, 20, 115, 70, 9), NAVY)
    c.save("dottracing3.png")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    status_icons()
    menu_icons()
    loaders()
    app_icon()
    splashes()
    diagrams()
