#!/usr/bin/env python3
"""Draws the program's picture: a blue duty journal with a white label, a spiral
binding and a red bookmark, 32 x 32 pixels in the standard 16-colour palette.

Writes loventar.bmp (4 bits per pixel, uncompressed, for the About box) and
loventar.png (the same pixels, background transparent, for the window and the
desktop menu) next to this script; for the desktop's icon theme, hicolor/NxN.png
(each pixel a square of whole pixels, or every second one at 16) and
hicolor/loventar.svg (the same squares as vector shapes). The output is
byte-for-byte reproducible: run it again after changing the drawing and commit
every file it writes.
"""

import os
import struct
import zlib

# The standard 16-colour palette, in its usual order (index: R, G, B).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, NAVY, SILVER, GRAY, RED, BLUE, WHITE = 0, 1, 4, 7, 8, 9, 12, 15
# Silver is the classic window colour, so the picture sits quietly on a dialog; the
# drawing itself never uses it, which lets the PNG treat it as transparent.
BACKGROUND = SILVER

SIZE = 32


def draw():
    px = [[BACKGROUND] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = colour

    def frame(x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            px[y0][x] = px[y1][x] = colour
        for y in range(y0, y1 + 1):
            px[y][x0] = px[y][x1] = colour

    # Pages peeking out at the right and the bottom of the cover.
    rect(8, 3, 28, 29, WHITE)
    frame(8, 3, 28, 29, BLACK)
    for y in range(5, 29, 2):
        px[y][27] = GRAY
    for x in range(10, 28, 2):
        px[28][x] = GRAY

    # The cover: blue with a navy shadow along its right and bottom edges.
    rect(6, 1, 26, 27, BLUE)
    rect(25, 2, 25, 26, NAVY)
    rect(7, 26, 25, 26, NAVY)
    frame(6, 1, 26, 27, BLACK)

    # The label with three lines of writing.
    rect(11, 6, 23, 14, WHITE)
    frame(11, 6, 23, 14, BLACK)
    rect(13, 8, 21, 8, NAVY)
    rect(13, 10, 21, 10, NAVY)
    rect(13, 12, 18, 12, NAVY)

    # The spiral binding down the left edge.
    for y in range(4, 26, 4):
        rect(3, y, 9, y, BLACK)
        rect(4, y + 1, 8, y + 1, GRAY)
        px[y + 1][3] = BLACK
        px[y + 1][9] = BLACK
        rect(4, y - 1, 8, y - 1, WHITE)

    # A red bookmark hanging below the pages, cut in a swallowtail.
    rect(20, 27, 22, 31, RED)
    rect(20, 27, 20, 31, MAROON)
    px[31][21] = BACKGROUND
    return px


def bmp_bytes(px):
    # Rows are stored bottom-up, two pixels per byte, high nibble first; 16 bytes per
    # row is already a multiple of four, so no padding.
    image = bytearray()
    for row in reversed(px):
        for x in range(0, SIZE, 2):
            image.append((row[x] << 4) | row[x + 1])
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, len(image), 2835, 2835, 16, 16)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    return header + info + palette + bytes(image)


def scaled(px, size):
    """The picture at size x size: whole-pixel squares, so it stays crisp."""
    return [[px[y * SIZE // size][x * SIZE // size] for x in range(size)] for y in range(size)]


def svg_text(px):
    # One square per run of equal pixels in a row keeps the file small.
    shapes = []
    for y, row in enumerate(px):
        x = 0
        while x < SIZE:
            end = x
            while end + 1 < SIZE and row[end + 1] == row[x]:
                end += 1
            if row[x] != BACKGROUND:
                r, g, b = PALETTE[row[x]]
                shapes.append('<rect x="%d" y="%d" width="%d" height="1" fill="#%02x%02x%02x"/>'
                              % (x, y, end - x + 1, r, g, b))
            x = end + 1
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d"'
            ' shape-rendering="crispEdges">\n%s\n</svg>\n'
            % (SIZE * 8, SIZE * 8, SIZE, SIZE, "\n".join(shapes)))


# The sizes the icon theme looks for first.
THEME_SIZES = (16, 32, 48, 64, 128, 256)


def png_bytes(px):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in px:
        raw.append(0)  # filter: none
        for index in row:
            r, g, b = PALETTE[index]
            raw += bytes((r, g, b, 0 if index == BACKGROUND else 255))
    ihdr = struct.pack(">IIBBBBB", len(px[0]), len(px), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    px = draw()
    with open(os.path.join(here, "loventar.bmp"), "wb") as f:
        f.write(bmp_bytes(px))
    with open(os.path.join(here, "loventar.png"), "wb") as f:
        f.write(png_bytes(px))
    theme = os.path.join(here, "hicolor")
    os.makedirs(theme, exist_ok=True)
    for size in THEME_SIZES:
        with open(os.path.join(theme, "%dx%d.png" % (size, size)), "wb") as f:
            f.write(png_bytes(scaled(px, size)))
    with open(os.path.join(theme, "loventar.svg"), "w", encoding="utf-8") as f:
        f.write(svg_text(px))


if __name__ == "__main__":
    main()
