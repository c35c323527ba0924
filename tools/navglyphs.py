#!/usr/bin/env python3
"""Writes the navigator bar's glyph bitmaps (resources/navigator/DBN_*.bmp).

Each glyph is a 16-colour (4 bits per pixel) Windows bitmap, 13 pixels high, made of two cells of
equal width side by side: the enabled look (black with a grey shadow) and the disabled look (the
same outline in grey over a white emboss). The background is olive, which the speed button takes
as transparent because it is the colour of the bottom-left pixel.

Run from the project root:  python3 tools/navglyphs.py [output folder]
The pictures are drawn below as text: '#' is an outline pixel, '.' is background.
"""
import os
import struct
import sys

# The sixteen standard colours, in the usual order of a 4-bit palette.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (128, 128, 128),
    (192, 192, 192), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, GREY, WHITE = 0, 3, 7, 15

GLYPHS = {
    "FIRST": [
        "..............",
        "..............",
        "..............",
        "...##.....#...",
        "...##....##...",
        "...##...###...",
        "...##..####...",
        "...##...###...",
        "...##....##...",
        "...##.....#...",
        "..............",
        "..............",
        "..............",
    ],
    "PRIOR": [
        "..........",
        "..........",
        "......#...",
        ".....##...",
        "....###...",
        "...####...",
        "..#####...",
        "...####...",
        "....###...",
        ".....##...",
        "......#...",
        "..........",
        "..........",
    ],
    "NEXT": [
        "..........",
        "..........",
        "...#......",
        "...##.....",
        "...###....",
        "...####...",
        "...#####..",
        "...####...",
        "...###....",
        "...##.....",
        "...#......",
        "..........",
        "..........",
    ],
    "LAST": [
        "..............",
        "..............",
        "..............",
        "...#.....##...",
        "...##....##...",
        "...###...##...",
        "...####..##...",
        "...###...##...",
        "...##....##...",
        "...#.....##...",
        "..............",
        "..............",
        "..............",
    ],
    "INSERT": [
        "..............",
        "..............",
        "......##......",
        "......##......",
        "......##......",
        "..##########..",
        "..##########..",
        "......##......",
        "......##......",
        "......##......",
        "..............",
        "..............",
        "..............",
    ],
    "DELETE": [
        "..............",
        "..............",
        "..............",
        "..............",
        "..............",
        "..##########..",
        "..##########..",
        "..............",
        "..............",
        "..............",
        "..............",
        "..............",
        "..............",
    ],
    "EDIT": [
        "..............",
        "..............",
        "..............",
        "......#.......",
        ".....###......",
        "....#####.....",
        "...#######....",
        "..#########...",
        "..............",
        "..............",
        "..............",
        "..............",
        "..............",
    ],
    "POST": [
        "..............",
        "..............",
        "..........#...",
        ".........##...",
        "........##....",
        "..#....##.....",
        "..##..##......",
        "...####.......",
        "....##........",
        "..............",
        "..............",
        "..............",
        "..............",
    ],
    "CANCEL": [
        "..............",
        "..............",
        "..##......##..",
        "...##....##...",
        "....##..##....",
        ".....####.....",
        "......##......",
        ".....####.....",
        "....##..##....",
        "...##....##...",
        "..##......##..",
        "..............",
        "..............",
    ],
    "REFRESH": [
        "..............",
        "..............",
        ".....####.#...",
        "....##..###...",
        "...##...###...",
        "...#...####...",
        "...#..........",
        "...#......#...",
        "...##....##...",
        "....##..##....",
        ".....####.....",
        "..............",
        "..............",
    ],
}
ORDER = ["FIRST", "PRIOR", "NEXT", "LAST", "INSERT", "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"]


def cells(rows):
    """Returns the enabled and the disabled cell as lists of rows of palette indexes."""
    h, w = len(rows), len(rows[0])
    assert h == 13 and all(len(r) == w for r in rows)
    ink = lambda x, y: 0 <= x < w and 0 <= y < h and rows[y][x] == "#"
    enabled = [[OLIVE] * w for _ in range(h)]
    disabled = [[OLIVE] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            if ink(x, y):
                enabled[y][x] = BLACK
                disabled[y][x] = GREY
            elif ink(x - 1, y - 1):
                enabled[y][x] = GREY   # shadow below and to the right
                disabled[y][x] = WHITE  # emboss below and to the right
    return enabled, disabled


def bmp(pixels):
    """A 4-bit Windows bitmap file (BITMAPINFOHEADER, bottom-up rows) of the given index rows."""
    h, w = len(pixels), len(pixels[0])
    stride = ((w * 4 + 31) // 32) * 4
    body = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line += b"\0" * (stride - len(line))
        body += line
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 4, 0, len(body), 3780, 3780, 16, 16)
    return header + info + palette + bytes(body)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join("resources", "navigator")
    os.makedirs(out, exist_ok=True)
    for name in ORDER:
        enabled, disabled = cells(GLYPHS[name])
        pixels = [a + b for a, b in zip(enabled, disabled)]
        with open(os.path.join(out, "DBN_%s.bmp" % name), "wb") as f:
            f.write(bmp(pixels))


if __name__ == "__main__":
    main()
