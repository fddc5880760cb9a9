#!/usr/bin/env python3
"""Draws the shell's icon and banner and writes them into resources/images/.

The pictures are kept in git, so building needs neither this script nor Python;
run it again only after changing a drawing:

    python3 resources/draw_artwork.py

Only the standard library is used. Every shape is a list of round-capped
strokes or a rounded rectangle, so the same description yields the bitmaps
(by supersampling) and the SVG. The output is byte-for-byte reproducible.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

NAVY = (22, 48, 94)
BLUE = (43, 95, 168)
WHITE = (250, 250, 250)
ORANGE = (245, 150, 40)


# ---------------------------------------------------------------- geometry

def seg_dist2(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return qx * qx + qy * qy


class Strokes:
    """Polylines of a given half-width with round caps and joins."""

    def __init__(self, polylines, radius, colour):
        self.polylines = polylines
        self.radius = radius
        self.colour = colour
        self.segments = [(a[0], a[1], b[0], b[1]) for line in polylines for a, b in zip(line, line[1:])]
        xs = [p[0] for line in polylines for p in line]
        ys = [p[1] for line in polylines for p in line]
        self.box = (min(xs) - radius, min(ys) - radius, max(xs) + radius, max(ys) + radius)

    def inside(self, x, y):
        r2 = self.radius * self.radius
        return any(seg_dist2(x, y, *s) <= r2 for s in self.segments)

    def colour_at(self, x, y):
        return self.colour

    def svg(self, scale):
        out = []
        for line in self.polylines:
            points = " ".join(f"{p[0] * scale:.2f},{p[1] * scale:.2f}" for p in line)
            out.append(
                f'  <polyline points="{points}" fill="none" stroke="{hexcolour(self.colour)}" '
                f'stroke-width="{2 * self.radius * scale:.2f}" stroke-linecap="round" '
                f'stroke-linejoin="round"/>')
        return "\n".join(out)


class RoundedRect:
    """A rounded rectangle filled with a vertical gradient from top to bottom."""

    def __init__(self, x0, y0, x1, y1, radius, top, bottom):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.radius = radius
        self.top, self.bottom = top, bottom
        self.box = (x0, y0, x1, y1)

    def inside(self, x, y):
        if not (self.x0 <= x <= self.x1 and self.y0 <= y <= self.y1):
            return False
        r = self.radius
        cx = min(max(x, self.x0 + r), self.x1 - r)
        cy = min(max(y, self.y0 + r), self.y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def colour_at(self, x, y):
        t = min(1.0, max(0.0, (y - self.y0) / (self.y1 - self.y0)))
        return tuple(a + (b - a) * t for a, b in zip(self.top, self.bottom))

    def svg(self, scale):
        s = scale
        return (f'  <rect x="{self.x0 * s:.2f}" y="{self.y0 * s:.2f}" '
                f'width="{(self.x1 - self.x0) * s:.2f}" height="{(self.y1 - self.y0) * s:.2f}" '
                f'rx="{self.radius * s:.2f}" fill="url(#bg)"/>')


def hexcolour(c):
    return "#%02x%02x%02x" % tuple(round(v) for v in c)


def arc(cx, cy, rx, ry, start_deg, end_deg, steps=24):
    return [(cx + rx * math.cos(math.radians(start_deg + (end_deg - start_deg) * i / steps)),
             cy + ry * math.sin(math.radians(start_deg + (end_deg - start_deg) * i / steps)))
            for i in range(steps + 1)]


def render(shapes, width, height, scale, samples, background=None):
    """Returns rows of (r, g, b, a) with straight (not premultiplied) colour.

    Shapes are given in units that `scale` turns into pixels; each pixel is the
    average of samples x samples points, later shapes covering earlier ones.
    """
    rows = []
    offsets = [(i + 0.5) / samples for i in range(samples)]
    n = samples * samples
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            ux0, uy0 = px / scale, py / scale
            ux1, uy1 = (px + 1) / scale, (py + 1) / scale
            live = [s for s in shapes
                    if s.box[0] <= ux1 and s.box[2] >= ux0 and s.box[1] <= uy1 and s.box[3] >= uy0]
            for oy in offsets:
                for ox in offsets:
                    x, y = (px + ox) / scale, (py + oy) / scale
                    colour = background
                    for shape in live:
                        if shape.inside(x, y):
                            colour = shape.colour_at(x, y)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1.0
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
        rows.append(row)
    return rows


# ---------------------------------------------------------------- drawings

def icon_shapes():
    """The icon on a unit square: a blue tile, a white V and an orange wave."""
    wave = [(0.22 + 0.56 * i / 32, 0.80 - 0.045 * math.sin(2 * math.pi * 1.5 * i / 32))
            for i in range(33)]
    return [
        RoundedRect(0.04, 0.04, 0.96, 0.96, 0.18, BLUE, NAVY),
        Strokes([[(0.30, 0.22), (0.50, 0.64), (0.70, 0.22)]], 0.075, WHITE),
        Strokes([wave], 0.035, ORANGE),
    ]


def letter(ch, x, y, w, h):
    """Strokes of one capital in the box (x, y, w, h), as lists of points."""
    def p(u, v):
        return (x + u * w, y + v * h)

    if ch == "V":
        return [[p(0, 0), p(0.5, 1), p(1, 0)]]
    if ch == "E":
        return [[p(1, 0), p(0, 0), p(0, 1), p(1, 1)], [p(0, 0.5), p(0.8, 0.5)]]
    if ch == "L":
        return [[p(0, 0), p(0, 1), p(1, 1)]]
    if ch == "D":
        bowl = arc(x + 0.45 * w, y + 0.5 * h, 0.55 * w, 0.5 * h, -90, 90)
        return [[p(0.45, 1), p(0, 1), p(0, 0), p(0.45, 0)] + bowl]
    if ch == "R":
        bowl = arc(x + 0.5 * w, y + 0.26 * h, 0.5 * w, 0.26 * h, -90, 90)
        return [[p(0, 1), p(0, 0), p(0.5, 0)] + bowl + [p(0, 0.52)], [p(0.5, 0.52), p(1, 1)]]
    if ch == "A":
        return [[p(0, 1), p(0.5, 0), p(1, 1)], [p(0.2, 0.64), p(0.8, 0.64)]]
    if ch == "N":
        return [[p(0, 1), p(0, 0), p(1, 1), p(1, 0)]]
    raise ValueError(ch)


def banner_shapes():
    """The banner in pixels: "VELDRAN" in white on the icon's blue."""
    text = "VELDRAN"
    w, h, gap, stroke = 8.6, 10.0, 3.4, 0.82
    total = len(text) * w + (len(text) - 1) * gap
    x = (100 - total) / 2
    top = (17 - h) / 2
    strokes = []
    for ch in text:
        strokes += letter(ch, x, top, w, h)
        x += w + gap
    return [
        RoundedRect(0, 0, 100, 17, 0, BLUE, NAVY),
        Strokes(strokes, stroke, WHITE),
    ]


# ---------------------------------------------------------------- PNG and ICO writers

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, colour_type, raw_rows, palette=None, alpha=None):
    data = b"".join(b"\x00" + row for row in raw_rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        out += png_chunk(b"PLTE", b"".join(bytes(c) for c in palette))
        out += png_chunk(b"tRNS", bytes(alpha))
    out += png_chunk(b"IDAT", zlib.compress(data, 9))
    out += png_chunk(b"IEND", b"")
    return out


def png_rgba(rows):
    return png(len(rows[0]), len(rows), 6, [bytes(v for px in row for v in px) for row in rows])


def png_rgb(rows):
    return png(len(rows[0]), len(rows), 2, [bytes(v for px in row for v in px[:3]) for row in rows])


def quantise(rows, limit=256):
    """Median cut in RGBA: returns (palette of RGBA, rows of indices).

    Entry 0 is reserved for transparent black, which every fully transparent
    pixel uses: the 8-bit icon for Windows needs black under its mask.
    """
    counts = {}
    for row in rows:
        for px in row:
            if px[3]:
                counts[px] = counts.get(px, 0) + 1
    boxes = [list(counts)]
    while len(boxes) < limit - 1:
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break
        box = max(splittable, key=lambda b: sum(counts[c] for c in b) *
                  max(max(c[k] for c in b) - min(c[k] for c in b) for k in range(4)))
        channel = max(range(4), key=lambda k: max(c[k] for c in box) - min(c[k] for c in box))
        box.sort(key=lambda c: c[channel])
        half = len(box) // 2
        boxes.remove(box)
        boxes += [box[:half], box[half:]]
    palette, index = [(0, 0, 0, 0)], {}
    for box in sorted(boxes):
        weight = sum(counts[c] for c in box)
        palette.append(tuple(round(sum(c[k] * counts[c] for c in box) / weight) for k in range(4)))
        for c in box:
            index[c] = len(palette) - 1
    return palette, [[index[px] if px[3] else 0 for px in row] for row in rows]


def png_indexed(rows):
    palette, indices = quantise(rows)
    return png(len(rows[0]), len(rows), 3, [bytes(row) for row in indices],
               palette=[c[:3] for c in palette], alpha=[c[3] for c in palette]), palette, indices


def and_mask(rows):
    """The 1-bit mask of an icon image: set where the pixel is transparent."""
    width = len(rows[0])
    stride = (width + 31) // 32 * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if px[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def dib_32(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((px[2], px[1], px[0], px[3])) for row in reversed(rows) for px in row)
    return header + pixels + and_mask(rows)


def dib_8(rows, palette, indices):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    table += b"\x00" * (4 * (256 - len(palette)))
    stride = (size + 3) // 4 * 4
    # Under the mask the colour must be black, or the screen shows through inverted.
    masked = [[0 if px[3] < 128 else i for px, i in zip(prow, irow)]
              for prow, irow in zip(rows, indices)]
    pixels = b"".join(bytes(row) + b"\x00" * (stride - size) for row in reversed(masked))
    return header + table + pixels + and_mask(rows)


def bmp_24(rows):
    """A Windows bitmap file, bottom-up 24-bit, for the native shell's banner."""
    height, width = len(rows), len(rows[0])
    stride = (3 * width + 3) // 4 * 4
    pixels = b"".join(b"".join(bytes((px[2], px[1], px[0])) for px in row)
                      + b"\x00" * (stride - 3 * width) for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 3780, 3780, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def ico(entries):
    """entries: (size, colour count or 0, bits per pixel, image data)."""
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, colours, bpp, data in entries:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours % 256, 0, 1, bpp,
                           len(data), offset + len(body))
        body += data
    return out + body


def svg(shapes):
    size = 256
    bg = shapes[0]
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
        f'viewBox="0 0 {size} {size}">',
        '  <defs>',
        f'    <linearGradient id="bg" x1="0" y1="{bg.y0 * size:.2f}" x2="0" '
        f'y2="{bg.y1 * size:.2f}" gradientUnits="userSpaceOnUse">',
        f'      <stop offset="0" stop-color="{hexcolour(bg.top)}"/>',
        f'      <stop offset="1" stop-color="{hexcolour(bg.bottom)}"/>',
        '    </linearGradient>',
        '  </defs>',
        *[s.svg(size) for s in shapes],
        '</svg>',
        '',
    ])


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def main():
    os.makedirs(OUT, exist_ok=True)
    shapes = icon_shapes()
    icons = {size: render(shapes, size, size, size, 4 if size <= 64 else 2)
             for size in (16, 32, 48, 64, 128, 256)}

    # The window icon: 32 x 32 in at most 256 colours.
    icon32, palette, indices = png_indexed(icons[32])
    write("icon.png", icon32)
    for size in (48, 64, 128, 256):
        write(f"icon-{size}.png", png_rgba(icons[size]))
    write("icon.svg", svg(shapes))
    write("veldran.ico", ico([
        (16, 0, 32, dib_32(icons[16])),
        (32, 0, 8, dib_8(icons[32], palette, indices)),
        (32, 0, 32, dib_32(icons[32])),
        (48, 0, 32, dib_32(icons[48])),
        (256, 0, 32, png_rgba(icons[256])),
    ]))

    # The banner: 100 x 17, opaque 24-bit colour; the same pixels as a bitmap
    # for the Windows resources.
    banner = render(banner_shapes(), 100, 17, 1, 6)
    write("banner.png", png_rgb(banner))
    write("banner.bmp", bmp_24(banner))


if __name__ == "__main__":
    main()
