#!/usr/bin/env python3
"""Writes the example chart, chart.tif and chart.bmp, with the standard library only.

The chart is 400 x 300 pixels at 100 dpi (4 x 3 inches), 8-bit RGB on white:
  - twelve patches of 50 x 40 pixels in two rows (x 20 + 60 i, y 15 and y 65): red, green, blue, cyan,
    magenta, yellow, then orange, violet, teal, black, mid grey, light grey;
  - four ramps of 360 x 14 pixels from x 20 (y 120, 138, 156, 174): grey, red, green and blue from 0 to 255;
  - black text in a 5 x 7 font from x 20: "TEST CHART" 4 pixels a dot at y 200, "VORTALEXPRESS 0123456789"
    2 pixels a dot at y 250.
chart.tif is little-endian, one uncompressed strip; chart.bmp is bottom-up.
Run: python3 examples/make_chart.py [folder]
"""
import os
import struct
import sys

WIDTH, HEIGHT, DPI = 400, 300, 100

PATCHES = [
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 255, 255), (255, 0, 255), (255, 255, 0),
    (255, 128, 0), (128, 0, 255), (0, 128, 128), (0, 0, 0), (128, 128, 128), (200, 200, 200),
]
RAMPS = [(1, 1, 1), (1, 0, 0), (0, 1, 0), (0, 0, 1)]

FONT = {  # 5 x 7, one string of five bits a row
    'A': "01110 10001 10001 11111 10001 10001 10001", 'C': "01110 10001 10000 10000 10000 10001 01110",
    'E': "11111 10000 10000 11110 10000 10000 11111", 'H': "10001 10001 10001 11111 10001 10001 10001",
    'L': "10000 10000 10000 10000 10000 10000 11111", 'O': "01110 10001 10001 10001 10001 10001 01110",
    'P': "11110 10001 10001 11110 10000 10000 10000", 'R': "11110 10001 10001 11110 10100 10010 10001",
    'S': "01111 10000 10000 01110 00001 00001 11110", 'T': "11111 00100 00100 00100 00100 00100 00100",
    'V': "10001 10001 10001 10001 10001 01010 00100", 'X': "10001 10001 01010 00100 01010 10001 10001",
    '0': "01110 10011 10101 10101 11001 10001 01110", '1': "00100 01100 00100 00100 00100 00100 01110",
    '2': "01110 10001 00001 00010 00100 01000 11111", '3': "11110 00001 00001 01110 00001 00001 11110",
    '4': "00010 00110 01010 10010 11111 00010 00010", '5': "11111 10000 11110 00001 00001 10001 01110",
    '6': "00110 01000 10000 11110 10001 10001 01110", '7': "11111 00001 00010 00100 01000 01000 01000",
    '8': "01110 10001 10001 01110 10001 10001 01110", '9': "01110 10001 10001 01111 00001 00010 01100",
    ' ': "00000 00000 00000 00000 00000 00000 00000",
}
TEXT = [(20, 200, 4, "TEST CHART"), (20, 250, 2, "VORTALEXPRESS 0123456789")]  # x, y, dot, text


def picture():
    rows = [bytearray(b"\xff" * (3 * WIDTH)) for _ in range(HEIGHT)]

    def fill(x0, y0, w, h, rgb):
        assert 0 <= x0 and x0 + w <= WIDTH and 0 <= y0 and y0 + h <= HEIGHT
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                rows[y][3 * x:3 * x + 3] = bytes(rgb)

    for i, rgb in enumerate(PATCHES):
        fill(20 + 60 * (i % 6), 15 + 50 * (i // 6), 50, 40, rgb)
    for r, (cr, cg, cb) in enumerate(RAMPS):
        for x in range(360):
            v = x * 255 // 359
            fill(20 + x, 120 + 18 * r, 1, 14, (v * cr, v * cg, v * cb))
    for x0, y0, dot, text in TEXT:
        for n, ch in enumerate(text):
            for gy, bits in enumerate(FONT[ch].split()):
                for gx, bit in enumerate(bits):
                    if bit == "1":
                        fill(x0 + n * 6 * dot + gx * dot, y0 + gy * dot, dot, dot, (0, 0, 0))
    return rows


def tiff(rows):
    strip = b"".join(bytes(r) for r in rows)
    entries = [  # tag, type, count, value
        (256, 3, 1, WIDTH), (257, 3, 1, HEIGHT), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, HEIGHT), (279, 4, 1, len(strip)),
        (282, 5, 1, None), (283, 5, 1, None), (296, 3, 1, 2),
    ]
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    extra_at = ifd_at + ifd_size
    bits_at, xres_at, yres_at = extra_at, extra_at + 6, extra_at + 14
    strip_at = extra_at + 22
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_at))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        value = {258: bits_at, 273: strip_at, 282: xres_at, 283: yres_at}.get(tag, value)
        field = struct.pack("<HI", value, 0)[:4] if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + field
    out += struct.pack("<I", 0)
    out += struct.pack("<HHH", 8, 8, 8) + struct.pack("<II", DPI, 1) + struct.pack("<II", DPI, 1)
    return bytes(out) + strip


def bmp(rows):
    row_bytes = (24 * WIDTH + 31) // 32 * 4
    ppm = int(DPI / 0.0254 + 0.5)
    pixels = bytearray()
    for r in reversed(rows):
        bgr = bytearray(len(r))
        bgr[0::3], bgr[1::3], bgr[2::3] = r[2::3], r[1::3], r[0::3]
        pixels += bgr + b"\0" * (row_bytes - len(bgr))
    size = 54 + len(pixels)
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), ppm, ppm, 0, 0)
    return header + info + bytes(pixels)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    rows = picture()
    with open(os.path.join(folder, "chart.tif"), "wb") as f:
        f.write(tiff(rows))
    with open(os.path.join(folder, "chart.bmp"), "wb") as f:
        f.write(bmp(rows))


if __name__ == "__main__":
    main()
