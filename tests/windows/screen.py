#!/usr/bin/env python3
"""Reads X screen dumps (xwd -root) for the window checks, with nothing but
the standard library.

  screen.py png DUMP OUT.png          the dump as a PNG
  screen.py box BEFORE AFTER [X Y W H]
                                      the bounding box "x y w h" of the pixels
                                      that differ (within the region if given),
                                      or "none"
"""
import struct
import sys
import zlib


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height, _, byte_order, _, _, _, bits_per_pixel, bytes_per_line = fields[:13]
    ncolors = fields[19]
    if bits_per_pixel not in (24, 32) or depth < 24:
        raise SystemExit(f"{path}: only 24-bit screens are read (depth {depth}, {bits_per_pixel} bpp)")
    step = bits_per_pixel // 8
    offset = header_size + 12 * ncolors
    rows = []
    for y in range(height):
        start = offset + y * bytes_per_line
        row = data[start:start + step * width]
        # Least significant byte first: blue, green, red (and one unused).
        if byte_order == 0:
            rows.append(bytes(b for i in range(0, len(row), step) for b in (row[i + 2], row[i + 1], row[i])))
        else:
            rows.append(bytes(b for i in range(0, len(row), step) for b in row[i + step - 3:i + step]))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def box(before, after, region):
    width, height, a = before
    _, _, b = after
    x0, y0, w, h = region or (0, 0, width, height)
    left, top, right, bottom = None, None, None, None
    for y in range(max(0, y0), min(height, y0 + h)):
        ra, rb = a[y], b[y]
        if ra == rb:
            continue
        for x in range(max(0, x0), min(width, x0 + w)):
            if ra[3 * x:3 * x + 3] != rb[3 * x:3 * x + 3]:
                left = x if left is None else min(left, x)
                right = x if right is None else max(right, x)
                top = y if top is None else top
                bottom = y
    if left is None:
        return "none"
    return f"{left} {top} {right - left + 1} {bottom - top + 1}"


def main(argv):
    if len(argv) >= 3 and argv[0] == "png":
        write_png(argv[2], *read_xwd(argv[1]))
    elif len(argv) in (3, 7) and argv[0] == "box":
        region = tuple(int(v) for v in argv[3:]) if len(argv) == 7 else None
        print(box(read_xwd(argv[1]), read_xwd(argv[2]), region))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
