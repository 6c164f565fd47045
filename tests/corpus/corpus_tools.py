#!/usr/bin/python3
"""Helpers of make-corpus.sh: the source pictures, the writers that are Python
libraries (PIL, gdk-pixbuf, SDL through pygame), and reference pictures.

Every reference is a PAM file (P7, RGB_ALPHA, maxval 255) holding the pixels
as the writer's own decoder gives them; `pam` turns any PNM or PAM a command-
line decoder wrote into that form without changing a value.
"""
import sys


def write_pam(path, width, height, rgba):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (width, height))
        f.write(bytes(rgba))


def sources(folder):
    """13 x 7 (an odd width): white and black columns, ramps, and alpha that is
    0 or 255 in the top two rows and ramps below."""
    w, h = 13, 7
    rgb, rgba = bytearray(), bytearray()
    for y in range(h):
        for x in range(w):
            r, g, b = (x * 19 + y * 3) % 256, (y * 37 + x * 5) % 256, (x * y * 11 + 40) % 256
            if x == 0:
                r, g, b = 255, 255, 255
            if x == 1:
                r, g, b = 0, 0, 0
            a = (x * 20 + y * 9) % 256 if y > 1 else (0 if x % 2 else 255)
            rgb += bytes((r, g, b))
            rgba += bytes((r, g, b, a))
    with open(folder + "/src.ppm", "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
    write_pam(folder + "/src.pam", w, h, rgba)


def read_pnm(path):
    """Width, height and RGBA bytes of a P4, P5, P6 or P7 file with maxval 255."""
    data = open(path, "rb").read()
    magic = data[:2]
    if magic == b"P7":
        header, _, body = data.partition(b"ENDHDR\n")
        fields = dict(line.split(b" ", 1) for line in header.split(b"\n")[1:] if b" " in line)
        w, h, depth = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"]), int(fields[b"DEPTH"])
        assert int(fields[b"MAXVAL"]) == 255
        out = bytearray()
        for i in range(w * h):
            p = body[i * depth:(i + 1) * depth]
            if depth == 1:
                p = bytes((p[0], p[0], p[0], 255))
            elif depth == 2:
                p = bytes((p[0], p[0], p[0], p[1]))
            elif depth == 3:
                p = p + b"\xff"
            out += p
        return w, h, out
    # P4/P5/P6: magic, width, height, (maxval), one whitespace, raster
    tokens, pos = [], 2
    need = 2 if magic == b"P4" else 3
    while len(tokens) < need:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(int(data[start:pos]))
    pos += 1
    w, h = tokens[0], tokens[1]
    out = bytearray()
    if magic == b"P4":
        stride = (w + 7) // 8
        for y in range(h):
            for x in range(w):
                v = 0 if data[pos + y * stride + x // 8] >> (7 - x % 8) & 1 else 255
                out += bytes((v, v, v, 255))
    else:
        assert tokens[2] == 255
        n = 1 if magic == b"P5" else 3
        for i in range(w * h):
            p = data[pos + i * n:pos + (i + 1) * n]
            out += (p * 3 if n == 1 else p) + b"\xff"
    return w, h, out


def pam(src, dst):
    write_pam(dst, *read_pnm(src))


def pil(sources, folder):
    from PIL import Image
    src = Image.open(sources + "/src.ppm")
    alpha = Image.frombytes("RGBA", (13, 7), bytes(read_pnm(sources + "/src.pam")[2]))
    made = {
        "pil-1bit.bmp": src.convert("1"),
        "pil-8bit-grey.bmp": src.convert("L"),
        "pil-8bit-palette.bmp": src.convert("P", palette=Image.ADAPTIVE, colors=200),
        "pil-24bit.bmp": src,
        "pil-32bit-alpha.bmp": alpha,
    }
    for name, im in made.items():
        im.save(folder + "/" + name)
    alpha.save(folder + "/pil-32bit-bmp-entries.ico", sizes=[(13, 7)], bitmap_format="bmp")
    src.save(folder + "/pil-24bit-bmp-entries.ico", sizes=[(13, 7)], bitmap_format="bmp")
    alpha.save(folder + "/pil-png-entries.ico", sizes=[(13, 7)])
    for name in list(made) + ["pil-32bit-bmp-entries.ico", "pil-24bit-bmp-entries.ico", "pil-png-entries.ico"]:
        im = Image.open(folder + "/" + name).convert("RGBA")
        write_pam(folder + "/" + name.rsplit(".", 1)[0] + ".pam", im.width, im.height, im.tobytes())


def gdk(sources, folder):
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib

    w, h, rgba = read_pnm(sources + "/src.pam")
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8, w, h, w * 4)
    opaque = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(read_pnm(sources + "/src.ppm")[2])),
                                             GdkPixbuf.Colorspace.RGB, True, 8, w, h, w * 4)
    names = []
    opaque.savev(folder + "/gdk-24bit.bmp", "bmp", [], [])
    names.append("gdk-24bit.bmp")
    for depth in ("16", "24", "32"):
        name = "gdk-ico-%sbit.ico" % depth
        (pixbuf if depth == "32" else opaque).savev(folder + "/" + name, "ico", ["depth"], [depth])
        names.append(name)
    for name in names:
        p = GdkPixbuf.Pixbuf.new_from_file(folder + "/" + name)
        if not p.get_has_alpha():
            p = p.add_alpha(False, 0, 0, 0)
        data, stride = p.get_pixels(), p.get_rowstride()
        rows = b"".join(data[y * stride:y * stride + p.get_width() * 4] for y in range(p.get_height()))
        write_pam(folder + "/" + name.rsplit(".", 1)[0] + ".pam", p.get_width(), p.get_height(), rows)


def sdl(sources, folder):
    import os
    os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
    import pygame

    pygame.display.init()  # palettes need a display; SDL_VIDEODRIVER=dummy gives one without a screen
    pygame.display.set_mode((1, 1))
    w, h, rgba = read_pnm(sources + "/src.pam")
    alpha = pygame.image.frombuffer(bytes(rgba), (w, h), "RGBA")
    opaque = pygame.Surface((w, h), 0, 24)
    opaque.blit(pygame.image.frombuffer(bytes(read_pnm(sources + "/src.ppm")[2]), (w, h), "RGBA"), (0, 0))
    paletted = pygame.Surface((w, h), 0, 8)
    paletted.set_palette([(i * 37 % 256, i * 11 % 256, 255 - i, 255) for i in range(256)])
    for y in range(h):
        for x in range(w):
            paletted.set_at((x, y), paletted.get_palette_at((x * 7 + y * 13) % 256))
    made = {"sdl-24bit.bmp": opaque, "sdl-32bit-alpha.bmp": alpha, "sdl-8bit.bmp": paletted}
    for name, surface in made.items():
        pygame.image.save(surface, folder + "/" + name)
        back = pygame.image.load(folder + "/" + name)
        write_pam(folder + "/" + name.rsplit(".", 1)[0] + ".pam", w, h, pygame.image.tostring(back, "RGBA"))


if __name__ == "__main__":
    globals()[sys.argv[1]](*sys.argv[2:])
