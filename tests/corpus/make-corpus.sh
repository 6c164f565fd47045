#!/usr/bin/env bash
# Writes the writers' corpus into tests/corpus/files: small bitmap and icon files
# from ffmpeg, ImageMagick, PIL, netpbm, gdk-pixbuf and SDL (through pygame),
# each with NAME.pam beside it, the pixels as the writer's own decoder reads
# the file back. corpus_test.cpp decodes every file and compares.
#
# Needs the Debian packages ffmpeg, imagemagick, netpbm, python3-pil,
# python3-gi with gir1.2-gdkpixbuf-2.0 and python3-pygame. Run it again after a
# change of the writers; the files are kept in git, so the tests need none of
# these programs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="$here/files"
py=/usr/bin/python3
tools="$here/corpus_tools.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
"$py" "$tools" sources "$work"

# ffmpeg: bitmaps in each pixel format its encoder takes, icons at the sizes
# whose AND mask rows it leaves unpadded. References: ffmpeg's own decoder.
ff() { ffmpeg -v error -nostdin -y "$@"; }
ffref() { ff -i "$out/$1" -pix_fmt rgba -c:v pam -f image2 "$work/ref.pam"; "$py" "$tools" pam "$work/ref.pam" "$out/${1%.*}.pam"; }
for fmt in monob pal8 gray rgb555le rgb565le rgb444le bgr24 bgra; do
  ff -i "$work/src.pam" -pix_fmt "$fmt" "$out/ffmpeg-$fmt.bmp"
  ffref "ffmpeg-$fmt.bmp"
done
for size in 16 24 33 48; do
  for fmt in bgra rgb555le pal8; do
    ff -i "$work/src.pam" -s "${size}x${size}" -pix_fmt "$fmt" -f ico "$out/ffmpeg-ico-$size-$fmt.ico"
    ffref "ffmpeg-ico-$size-$fmt.ico"
  done
done

# ImageMagick: BMP3 (40-byte header) in the common depths and RLE8, BMP (V4/V5
# headers, bit masks, alpha), BMP2 (OS/2 1.x), icons. References: its own decoder.
im() { convert "$@"; }
imref() { im "$out/$1" -depth 8 pam:"$work/ref.pam"; "$py" "$tools" pam "$work/ref.pam" "$out/${1%.*}.pam"; }
im "$work/src.ppm" -type Bilevel BMP3:"$out/magick-bmp3-1bit.bmp"
im "$work/src.ppm" -colors 8 -type Palette -compress None BMP3:"$out/magick-bmp3-4bit.bmp"
im "$work/src.ppm" -type Palette -compress None BMP3:"$out/magick-bmp3-8bit.bmp"
im "$work/src.ppm" -type Palette -compress RLE BMP3:"$out/magick-bmp3-rle8.bmp"
im "$work/src.ppm" -colors 20 -type Palette -compress RLE BMP3:"$out/magick-bmp3-rle8-few.bmp"
im "$work/src.ppm" -define bmp:subtype=RGB555 BMP3:"$out/magick-bmp3-16bit.bmp"
im "$work/src.ppm" BMP3:"$out/magick-bmp3-24bit.bmp"
im "$work/src.ppm" BMP:"$out/magick-v5-24bit.bmp"
im "$work/src.pam" BMP:"$out/magick-v5-32bit-alpha.bmp"
im "$work/src.ppm" -define bmp:subtype=RGB565 BMP:"$out/magick-v5-rgb565.bmp"
im "$work/src.pam" -define bmp:subtype=ARGB4444 BMP:"$out/magick-v5-argb4444.bmp"
im "$work/src.ppm" BMP2:"$out/magick-os2-24bit.bmp"
im "$work/src.ppm" -type Palette -compress None BMP2:"$out/magick-os2-8bit.bmp"
im "$work/src.pam" -define icon:auto-resize=16 "$out/magick-16-alpha.ico"
im "$work/src.ppm" -colors 16 -define icon:auto-resize=32 "$out/magick-32-palette.ico"
for f in "$out"/magick-*; do imref "$(basename "$f")"; done

# netpbm: ppmtobmp in each depth, Windows and OS/2 headers. References: bmptopnm.
pnmquant 16 "$work/src.ppm" >"$work/q16.ppm" 2>/dev/null
pnmquant 200 "$work/src.ppm" >"$work/q200.ppm" 2>/dev/null
ppmtopgm "$work/src.ppm" | pgmtopbm -threshold >"$work/bw.pbm"
ppmtobmp -windows -bpp 1 "$work/bw.pbm" >"$out/netpbm-1bit.bmp" 2>/dev/null
ppmtobmp -windows -bpp 4 "$work/q16.ppm" >"$out/netpbm-4bit.bmp" 2>/dev/null
ppmtobmp -windows -bpp 8 "$work/q200.ppm" >"$out/netpbm-8bit.bmp" 2>/dev/null
ppmtobmp -windows -bpp 24 "$work/src.ppm" >"$out/netpbm-24bit.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 4 "$work/q16.ppm" >"$out/netpbm-os2-4bit.bmp" 2>/dev/null
ppmtobmp -os2 -bpp 24 "$work/src.ppm" >"$out/netpbm-os2-24bit.bmp" 2>/dev/null
for f in "$out"/netpbm-*.bmp; do
  bmptopnm "$f" >"$work/ref.pnm" 2>/dev/null
  "$py" "$tools" pam "$work/ref.pnm" "${f%.bmp}.pam"
done

# The Python writers, each read back by itself.
"$py" "$tools" pil "$work" "$out"
"$py" "$tools" gdk "$work" "$out"
SDL_VIDEODRIVER=dummy "$py" "$tools" sdl "$work" "$out"

ls "$out" | wc -l | xargs echo "files:"
du -sh "$out"
