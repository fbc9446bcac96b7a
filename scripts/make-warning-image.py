#!/usr/bin/env python3
"""Makes the health-and-safety warning picture that the runtime embeds.

The picture is a 1024 x 512 run-length encoded true-colour TGA (image type
10, 32 bits per pixel, rows bottom to top). It is drawn here from a small
built-in bitmap font so that nothing outside the repository is needed.

The build runs it to make the C++ source; the tree holds only this script.

    scripts/make-warning-image.py --cpp OUT.cpp                    # the C++ source
    scripts/make-warning-image.py --cpp OUT.cpp --tga warning.tga  # also the TGA
"""

import argparse
import os

WIDTH, HEIGHT = 1024, 512

# 5 x 7 glyphs, one string of five bits per row, top row first.
FONT = {
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'B': ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'D': ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'F': ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'H': ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'J': ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'N': ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'P': ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    'Q': ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'U': ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    'V': ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    'W': ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    'X': ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    'Y': ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    'Z': ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    '0': ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    '1': ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    '5': ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    '6': ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    '.': ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    ',': ["00000", "00000", "00000", "00000", "01100", "00100", "01000"],
    ':': ["00000", "01100", "01100", "00000", "01100", "01100", "00000"],
    '-': ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    '!': ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    "'": ["00100", "00100", "01000", "00000", "00000", "00000", "00000"],
    ' ': ["00000"] * 7,
}

# (text, scale, colour)
LINES = [
    ("WARNING", 8, (255, 200, 40)),
    ("", 2, None),
    ("READ THE HEALTH AND SAFETY GUIDE", 3, (255, 255, 255)),
    ("BEFORE YOU USE THIS HEADSET.", 3, (255, 255, 255)),
    ("", 2, None),
    ("TAKE A BREAK EVERY HALF HOUR. STOP AT ONCE", 3, (255, 255, 255)),
    ("IF YOU FEEL DIZZY, SICK, TIRED OR UNWELL.", 3, (255, 255, 255)),
    ("STAY SEATED AND KEEP THE AREA AROUND YOU CLEAR.", 3, (255, 255, 255)),
    ("", 3, None),
    ("TAP THE HEADSET TO CONTINUE", 3, (150, 210, 255)),
]

BACKGROUND = (20, 24, 32, 220)
BORDER = (255, 200, 40, 255)


def draw():
    # Rows top to bottom while drawing; each pixel is (r, g, b, a).
    img = [[BACKGROUND] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if x < 8 or x >= WIDTH - 8 or y < 8 or y >= HEIGHT - 8:
                img[y][x] = BORDER
    total = sum(7 * s + 2 * s for _, s, _ in LINES)
    y = (HEIGHT - total) // 2
    for text, scale, colour in LINES:
        advance = 6 * scale
        x = (WIDTH - (len(text) * advance - scale)) // 2
        for ch in text:
            glyph = FONT[ch]
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "1":
                        for py in range(scale):
                            for px in range(scale):
                                img[y + gy * scale + py][x + gx * scale + px] = colour + (255,)
            x += advance
        y += 7 * scale + 2 * scale
    return img


def encode_rle(img):
    out = bytearray()
    # Header: no id, no colour map, type 10, 32 bits, origin bottom left, 8 alpha bits.
    out += bytes([0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0])
    out += WIDTH.to_bytes(2, "little") + HEIGHT.to_bytes(2, "little")
    out += bytes([32, 0x08])

    def bgra(p):
        return bytes([p[2], p[1], p[0], p[3]])

    for row in reversed(img):  # bottom row first
        x = 0
        while x < WIDTH:
            run = 1
            while x + run < WIDTH and run < 128 and row[x + run] == row[x]:
                run += 1
            if run > 1:
                out.append(0x80 | (run - 1))
                out += bgra(row[x])
                x += run
                continue
            start = x
            while x < WIDTH and x - start < 128 and (x + 1 >= WIDTH or row[x + 1] != row[x]):
                x += 1
            if x == start:
                x += 1
            out.append(x - start - 1)
            for p in row[start:x]:
                out += bgra(p)
    return bytes(out)


def write_cpp(data, path):
    lines = [
        "// Generated by scripts/make-warning-image.py; do not edit.",
        "// The health-and-safety warning picture: 1024 x 512 RLE TGA, 32 bits.",
        "",
        "#include \"HmdRuntime/TAV_CAPI_GL_HSWImage.h\"",
        "",
        "namespace TAV { namespace CAPI { namespace GL {",
        "",
        "const unsigned char HSWWarningImage[] = {",
    ]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines += [
        "};",
        "",
        "const int HSWWarningImageSize = (int)sizeof(HSWWarningImage);",
        "",
        "}}} // namespace TAV::CAPI::GL",
        "",
    ]
    # Written beside the target and renamed, so an interrupted build leaves no half file.
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", required=True, help="C++ source to write")
    parser.add_argument("--tga", help="also write the TGA file here")
    args = parser.parse_args()
    data = encode_rle(draw())
    write_cpp(data, args.cpp)
    if args.tga:
        with open(args.tga, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
