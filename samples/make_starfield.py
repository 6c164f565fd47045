#!/usr/bin/env python3
"""Writes a small webcam-like star field as a 24-bit bottom-up BMP.

A dark, slightly noisy sky with a few dim stars and one bright, somewhat
defocused star, so that "Look for Bright Stars" has a clear answer. The output
is the same on every run (fixed seed).

    samples/make_starfield.py [OUT.bmp] [--width W] [--height H] [--blur SIGMA]
"""
import argparse
import math
import random
import struct


def star_field(width, height, blur, seed=7):
    rnd = random.Random(seed)
    # Sky: dark blue-grey with a little sensor noise.
    px = [[(rnd.randint(6, 18), rnd.randint(8, 20), rnd.randint(14, 28)) for _ in range(width)]
          for _ in range(height)]
    stars = [(rnd.uniform(0, width), rnd.uniform(0, height), rnd.uniform(40, 150), rnd.uniform(0.6, 1.2))
             for _ in range(max(6, width * height // 2500))]
    # The bright star the focusing is about; its peak stays below 255 so the
    # red marker drawn later is still brighter than anything in the frame.
    stars.append((width * 0.62, height * 0.42, 228.0, blur))
    for sx, sy, peak, sigma in stars:
        reach = int(sigma * 4) + 2
        for y in range(max(0, int(sy) - reach), min(height, int(sy) + reach + 1)):
            for x in range(max(0, int(sx) - reach), min(width, int(sx) + reach + 1)):
                d2 = (x + 0.5 - sx) ** 2 + (y + 0.5 - sy) ** 2
                a = peak * math.exp(-d2 / (2 * sigma * sigma))
                r, g, b = px[y][x]
                # Stars a touch warm: red a little above green and blue.
                px[y][x] = (min(255, int(r + a)), min(255, int(g + a * 0.93)), min(255, int(b + a * 0.88)))
    return px


def write_bmp(path, px):
    height, width = len(px), len(px[0])
    stride = (width * 3 + 3) & ~3
    size = 54 + stride * height
    out = bytearray(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
    out += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 3780, 3780, 0, 0)
    for row in reversed(px):  # bottom-up rows
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        out += line + bytes(stride - len(line))
    with open(path, "wb") as f:
        f.write(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", default="starfield.bmp")
    ap.add_argument("--width", type=int, default=320)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--blur", type=float, default=2.2, help="sigma of the bright star in pixels")
    a = ap.parse_args()
    write_bmp(a.out, star_field(a.width, a.height, a.blur))


if __name__ == "__main__":
    main()
