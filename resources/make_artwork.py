#!/usr/bin/env python3
"""Draws Tollvik's artwork and writes it next to this script.

  tollvik.ico  icon group 128: 32x32 and 16x16 images, 16 colours (4 bits per pixel)
  tollvik.png  the 32x32 image with transparency, for the desktop entry
  picture.bmp  bitmap 130: 79x88 pixels, 24 bits per pixel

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
                if not ring and (x + y) % 7 == 0 and d2 > (hole + 2 * s) ** 2:
                    grid[y][x] = WHITE
    # Three streams leave the disc towards the right, fanning out, one colour each.
    half = 1.0 * s if size >= 32 else 0.75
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
                elif d <= half + 1 and size >= 32 and grid[y][x] is TRANSPARENT:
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


def write_png(path, grid):
    size = len(grid)
    raw = bytearray()
    for row in grid:
        raw.append(0)
        for p in row:
            raw += bytes((0, 0, 0, 0)) if p is None else bytes(PALETTE[p] + (255,))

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


def main():
    big, small = icon_pixels(32), icon_pixels(16)
    write_ico(os.path.join(HERE, "tollvik.ico"), [big, small])
    write_png(os.path.join(HERE, "tollvik.png"), big)
    write_bmp(os.path.join(HERE, "picture.bmp"), picture_pixels(79, 88))


if __name__ == "__main__":
    main()
