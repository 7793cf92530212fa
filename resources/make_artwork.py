#!/usr/bin/env python3
"""Draws Tollvik's artwork and writes it next to this script.

  tollvik.ico  icon group 128: 32x32 and 16x16 images, 16 colours (4 bits per pixel)
  picture.bmp  bitmap 130: 79x88 pixels, 24 bits per pixel
  icons/tollvik-N.png  the icon for desktops, N x N pixels with transparency,
               in the sizes of the hicolor theme (16 to 256); up to 32 the
               pixels of the icon group, larger ones drawn at four times the
               size and averaged down, so that their edges are smooth
  icons/tollvik.svg    the same shapes, scalable

The pictures are a disc whose content splits into three coloured streams,
drawn from a few shapes so that the outputs can be made again at any time:

  python3 resources/make_artwork.py

Only the standard library is used. The outputs are committed; the build does
not run this script.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# The sixteen colours of the classic Windows palette; the icon uses only these.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, SILVER, RED, LIME, YELLOW, WHITE = 0, 4, 8, 7, 9, 10, 11, 15
STREAM_COLOURS = (RED, LIME, YELLOW)  # video, audio, subtitles
TRANSPARENT = None


def icon_pixels(size):
    """A size x size grid of palette indices (None = transparent)."""
    s = size / 32.0
    grid = [[TRANSPARENT] * size for _ in range(size)]
    cx = cy = 11.5 * s
    outer, hole = 10.5 * s, 2.2 * s
    for y in range(size):
        for x in range(size):
            d2 = (x + 0.5 - cx - 0.5) ** 2 + (y + 0.5 - cy - 0.5) ** 2
            if d2 <= outer ** 2:
                if d2 <= hole ** 2:
                    continue
                ring = d2 >= (outer - 1.2 * s) ** 2
                grid[y][x] = GREY if ring else SILVER
                if not ring and int((x + y) / max(1.0, s)) % 7 == 0 and d2 > (hole + 2 * s) ** 2:
                    grid[y][x] = WHITE
    # Three streams leave the disc towards the right, fanning out, one colour each.
    half = 1.0 * s if size >= 32 else 0.75
    outline = max(1.0, s)  # the black edge of a stream, 1 pixel at 32
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            if px < 14 * s:
                continue
            for i, colour in enumerate(STREAM_COLOURS):
                # centre line from (14, 12) to (32, 8 + 9 i), in 32-pixel units
                x0, y0, x1, y1 = 14 * s, 12 * s, 32 * s, (8 + 9 * i) * s
                t = (px - x0) / (x1 - x0)
                d = abs(py - (y0 + t * (y1 - y0)))
                if d <= half:
                    grid[y][x] = colour
                elif d <= half + outline and size >= 32 and grid[y][x] is TRANSPARENT:
                    grid[y][x] = BLACK
    return grid


def ico_image(grid):
    size = len(grid)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows = []
    and_rows = []
    for row in reversed(grid):  # bottom-up
        nibbles = [0 if p is None else p for p in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * (-len(mask) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def write_ico(path, grids):
    images = [ico_image(g) for g in grids]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for grid, image in zip(grids, images):
        size = len(grid)
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


def rgba_rows(grid):
    """RGBA tuples for a grid of palette indices."""
    return [[(0, 0, 0, 0) if p is None else PALETTE[p] + (255,) for p in row] for row in grid]


def averaged(rows, factor):
    """rows shrunk by factor in both directions, colours weighted by their alpha."""
    size = len(rows) // factor
    out = []
    for y in range(size):
        line = []
        for x in range(size):
            r = g = b = a = 0
            for yy in range(y * factor, (y + 1) * factor):
                for (pr, pg, pb, pa) in rows[yy][x * factor:(x + 1) * factor]:
                    r, g, b, a = r + pr * pa, g + pg * pa, b + pb * pa, a + pa
            if a == 0:
                line.append((0, 0, 0, 0))
            else:
                line.append((round(r / a), round(g / a), round(b / a), round(a / (factor * factor))))
        out.append(line)
    return out


def desktop_icon(size):
    if size <= 32:
        return rgba_rows(icon_pixels(size))
    return averaged(rgba_rows(icon_pixels(size * 4)), 4)


def write_png(path, rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def picture_pixels(width, height):
    """RGB rows, top first: a disc above three streams flowing downwards."""
    rows = []
    cx, cy, outer, hole = width / 2, 24.0, 20.0, 4.0
    for y in range(height):
        row = []
        for x in range(width):
            t = y / (height - 1)
            r, g, b = int(40 + 30 * t), int(60 + 80 * t), int(120 + 100 * t)
            d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            if hole ** 2 < d2 <= outer ** 2:
                shine = 0.5 + 0.5 * ((x - cx) * (y - cy)) / (outer * outer)
                grey = int(150 + 90 * shine)
                r, g, b = grey, grey, min(255, grey + 15)
                if d2 >= (outer - 1.5) ** 2:
                    r, g, b = 90, 90, 100
            for i, (sr, sg, sb) in enumerate(((230, 40, 40), (40, 200, 60), (240, 210, 40))):
                if y > cy + outer - 2:
                    offset = (i - 1) * (6 + (y - cy - outer) * 0.45)
                    if abs(x + 0.5 - (cx + offset)) <= 3.0:
                        r, g, b = sr, sg, sb
            row.append((r, g, b))
        rows.append(row)
    return rows


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def svg_icon():
    """The icon's shapes in a 32 x 32 view box: the streams' black edges, the
    disc over them, then the streams. A stream is the band of half height 1
    around its centre line from (14, 12) to (32, 8 + 9 i), as in icon_pixels."""
    def band(i, half):
        y1 = 8 + 9 * i
        return "14,%g 32,%g 32,%g 14,%g" % (12 - half, y1 - half, y1 + half, 12 + half)

    def rgb(index):
        return "#%02x%02x%02x" % PALETTE[index]

    outer, ring, hole = 10.5, 1.2, 2.2
    # Disc and hole as one path: two circles, the inner one cut out (evenodd).
    def circle(r):
        return "M%g,12 a%g,%g 0 1,0 %g,0 a%g,%g 0 1,0 %g,0 Z" % (12 - r, r, r, 2 * r, r, r, -2 * r)

    parts = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" stroke="none">',
             '  <title>Tollvik</title>']
    for i in range(3):
        parts.append('  <polygon points="%s" fill="%s"/>' % (band(i, 2.0), rgb(BLACK)))
    parts.append('  <path d="%s %s" fill="%s" fill-rule="evenodd"/>' % (circle(outer), circle(hole), rgb(GREY)))
    parts.append('  <path d="%s %s" fill="%s" fill-rule="evenodd"/>'
                 % (circle(outer - ring), circle(hole), rgb(SILVER)))
    for i, colour in enumerate(STREAM_COLOURS):
        parts.append('  <polygon points="%s" fill="%s"/>' % (band(i, 1.0), rgb(colour)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


DESKTOP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    big, small = icon_pixels(32), icon_pixels(16)
    write_ico(os.path.join(HERE, "tollvik.ico"), [big, small])
    write_bmp(os.path.join(HERE, "picture.bmp"), picture_pixels(79, 88))
    icons = os.path.join(HERE, "icons")
    os.makedirs(icons, exist_ok=True)
    for size in DESKTOP_SIZES:
        write_png(os.path.join(icons, "tollvik-%d.png" % size), desktop_icon(size))
    with open(os.path.join(icons, "tollvik.svg"), "w", encoding="utf-8") as f:
        f.write(svg_icon())


if __name__ == "__main__":
    main()
