#!/usr/bin/python3
"""The field's own tools on velaro-focus's truth frames, for docs/focus.md.

  scripts/focus-reference.py --table DIR
      DIR holds the frames and DIR/cases.tsv that the focus tests write with
      VELARO_FOCUS_TABLE=DIR (build/bin/stars_tests --gtest_filter='FocusRange.*').
      Each frame is measured by SEP (python3-sep) and photutils
      (python3-photutils) as their users measure a star: a background mesh,
      extraction on the smoothed frame, the brightest source by flux, its
      centroid and twice its half-flux radius. Prints, per kind of frame, how
      many of them each measurement gets within the limits, as Markdown.

  scripts/focus-reference.py --speed FRAME.bmp [--repeat N]
      Times SEP in-process on the red channel of the frame: background,
      extraction and the half-flux radius of the brightest source; the best of
      N runs, in milliseconds.

The tests check velaro-focus against the truth, never against these tools, so
the test command does not install them: apt-get install python3-sep
python3-photutils python3-scipy before running this script.
"""
import argparse
import collections
import math
import sys
import time

import numpy as np


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    width, height = int(parts[1]), int(parts[2])
    pixels = np.frombuffer(parts[4][: width * height], dtype=np.uint8)
    return pixels.reshape(height, width).astype(np.float64)


def sep_measure(data):
    import sep

    bkg = sep.Background(data, bw=64, bh=64)
    sub = data - bkg
    objects = sep.extract(sub, 1.5, err=bkg.globalrms, minarea=5)
    if len(objects) == 0:
        return None
    i = int(np.argmax(objects["flux"]))
    o = objects[i : i + 1]
    kron, _ = sep.kron_radius(sub, o["x"], o["y"], o["a"], o["b"], o["theta"], 6.0)
    rmax = 2.5 * kron * np.sqrt(o["a"] * o["b"])
    radius, _ = sep.flux_radius(sub, o["x"], o["y"], rmax, 0.5, subpix=5)
    return float(o["x"][0]), float(o["y"][0]), 2.0 * float(radius[0])


def photutils_measure(data):
    from astropy.convolution import convolve
    from photutils.background import Background2D, MedianBackground
    from photutils.segmentation import SourceCatalog, detect_sources, make_2dgaussian_kernel

    bkg = Background2D(data, (64, 64), filter_size=(3, 3), bkg_estimator=MedianBackground())
    sub = data - bkg.background
    kernel = make_2dgaussian_kernel(1.5, size=5)
    smoothed = convolve(sub, kernel)
    segments = detect_sources(smoothed, 1.5 * bkg.background_rms, npixels=5)
    if segments is None:
        return None
    catalog = SourceCatalog(sub, segments, convolved_data=smoothed)
    i = int(np.nanargmax(catalog.segment_flux))
    return float(catalog.xcentroid[i]), float(catalog.ycentroid[i]), 2.0 * float(catalog.fluxfrac_radius(0.5)[i].value)


# The kinds of frame, by the name the tests give them, and the limits each is
# held to: HFD within this many percent, centre within this many pixels.
KINDS = {"rings": ("rings 10-60 px", 5.0, 1.0), "moffa": ("Moffat b 2.5 and 4.5, FWHM 2-20", 5.0, 0.3),
         "satur": ("saturated Gaussian and Moffat, FWHM 4-20", None, 0.5)}


def table(folder):
    counts = collections.defaultdict(lambda: collections.Counter())
    worst = collections.defaultdict(lambda: collections.defaultdict(float))
    with open(f"{folder}/cases.tsv") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    for name, tx, ty, hfd, ox, oy, ohfd in rows:
        kind = name[:5]
        if kind not in KINDS:
            continue
        tx, ty, hfd = float(tx), float(ty), float(hfd)
        data = read_pgm(f"{folder}/{name}.pgm")
        results = {"velaro-focus": (float(ox), float(oy), float(ohfd)) if ox != "nan" else None,
                   "SEP 1.2.1": sep_measure(data), "photutils 1.6": photutils_measure(data)}
        _, hfd_limit, centre_limit = KINDS[kind]
        counts[kind]["frames"] += 1
        for tool, r in results.items():
            if r is None:
                counts[kind][tool, "none"] += 1
                continue
            x, y, h = r
            error = 100.0 * (h / hfd - 1.0)
            off = math.hypot(x - tx, y - ty)
            counts[kind][tool, "hfd"] += hfd_limit is None or abs(error) <= hfd_limit
            counts[kind][tool, "centre"] += off <= centre_limit
            worst[kind][tool, "hfd"] = max(worst[kind][tool, "hfd"], abs(error))
            worst[kind][tool, "centre"] = max(worst[kind][tool, "centre"], off)
    print("| frames | tool | HFD within limit | worst HFD error | centre within limit | worst centre error | no star |")
    print("|---|---|---|---|---|---|---|")
    for kind, (title, hfd_limit, centre_limit) in KINDS.items():
        c = counts[kind]
        if not c["frames"]:
            continue
        for tool in ("velaro-focus", "SEP 1.2.1", "photutils 1.6"):
            limit = f" ({hfd_limit:.0f} %)" if hfd_limit else ""
            print(f"| {title} ({c['frames']}) | {tool} | {c[tool, 'hfd']}{limit} | {worst[kind][tool, 'hfd']:.1f} % "
                  f"| {c[tool, 'centre']} ({centre_limit} px) | {worst[kind][tool, 'centre']:.2f} px | {c[tool, 'none']} |")


def speed(path, repeat):
    from PIL import Image

    red = np.asarray(Image.open(path).convert("RGB"))[:, :, 0].astype(np.float64)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        sep_measure(red)
        best = min(best, time.perf_counter() - start)
    print(f"SEP on {path} ({red.shape[1]}x{red.shape[0]}): {1000 * best:.1f} ms (best of {repeat})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--table", metavar="DIR")
    parser.add_argument("--speed", metavar="FRAME")
    parser.add_argument("--repeat", type=int, default=10)
    args = parser.parse_args()
    if args.table:
        table(args.table)
    elif args.speed:
        speed(args.speed, args.repeat)
    else:
        parser.print_usage(sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
