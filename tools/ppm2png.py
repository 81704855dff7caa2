#!/usr/bin/env python3
"""Converts a binary PPM picture (P6, as QEMU's screendump writes it) to PNG, with nothing but
Python's own zlib, so that the same picture always gives the same file.

usage: ppm2png.py IN.ppm OUT.png
"""
import struct
import sys
import zlib


def read_ppm(data):
    """Width, height and the RGB rows of a P6 picture with 8-bit samples."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maximum != 255:
        raise SystemExit("ppm2png: not a P6 picture with 8-bit samples")
    pixels = data[pos + 1:]
    row = width * 3
    if len(pixels) < row * height:
        raise SystemExit("ppm2png: the picture is cut short")
    return width, height, [pixels[r * row:(r + 1) * row] for r in range(height)]


def png(width, height, rows):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    image = zlib.compress(b"".join(b"\0" + r for r in rows), 9)  # filter 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", image) +
            chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "rb") as f:
        width, height, rows = read_ppm(f.read())
    with open(sys.argv[2], "wb") as f:
        f.write(png(width, height, rows))


if __name__ == "__main__":
    main()
