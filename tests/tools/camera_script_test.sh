#!/usr/bin/env bash
# scripts/camera.sh without a camera: what it tells the user when there is no
# camera, the device is busy or no capture device, ffmpeg is missing, or the
# output is no .bmp; the ffmpeg command line it builds for a camera; and a short
# run of the test pattern read back with picture-dump.
#
#   camera_script_test.sh SCRIPT PICTURE_DUMP
set -uo pipefail
script=$1
dump=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# expect CODE TEXT -- ARGS...: runs the script, checks its exit code and that
# its output holds TEXT.
expect() {
  local code=$1 text=$2
  shift 3
  local out rc
  out=$("${run[@]}" bash "$script" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$code" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: camera.sh $* -> exit $rc (want $code), output:"
    echo "$out" | sed 's/^/    /'
    echo "    (want it to contain: $text)"
    failures=$((failures + 1))
  fi
}
run=()

# The command line.
expect 2 "must be a .bmp file" -- --test-pattern "$tmp/frame.png"
expect 2 "must be a .bmp file" -- --test-pattern "$tmp/frame.bmp.tmp"
expect 2 "no output file" -- --test-pattern
expect 2 "exclude each other" -- --test-pattern --device /dev/null "$tmp/f.bmp"
expect 2 "WIDTHxHEIGHT" -- --size 640 "$tmp/f.bmp"
expect 2 "positive number" -- --rate 0 "$tmp/f.bmp"
expect 2 "1 to 8192 pixels a side" -- --test-pattern --size 99999x99999 "$tmp/f.bmp"
expect 2 "1 to 8192 pixels a side" -- --size 640x8193 "$tmp/f.bmp"
expect 2 "0.1 to 240 frames" -- --test-pattern --rate 1000 "$tmp/f.bmp"
expect 2 "0.1 to 240 frames" -- --rate 0.05 "$tmp/f.bmp"
expect 2 "unknown option" -- --fps 5 "$tmp/f.bmp"
expect 1 "does not exist" -- --test-pattern "$tmp/no/such/folder/f.bmp"
expect 0 "--test-pattern" -- --help
# Every line it prints on stderr names it.
err=$(bash "$script" --size 99999x99999 "$tmp/f.bmp" 2>&1 >/dev/null)
if grep -qv '^camera\.sh: ' <<<"$err"; then
  echo "FAIL: stderr lines without the script's name:"
  echo "$err" | sed 's/^/    /'
  failures=$((failures + 1))
fi

# No camera, and a device that is no capture device (real ffmpeg).
expect 1 "no camera at $tmp/video9" -- --device "$tmp/video9" "$tmp/f.bmp"
expect 1 "not a video device" -- --device "$tmp" "$tmp/f.bmp"
expect 1 "not a video capture device" -- --device /dev/null "$tmp/f.bmp"

# No ffmpeg on the PATH: only the tools the script needs besides it.
mkdir "$tmp/bin"
for tool in bash mktemp grep tail stat ls head rm awk sed; do ln -s "$(command -v "$tool")" "$tmp/bin/$tool"; done
run=(env "PATH=$tmp/bin")
expect 1 "ffmpeg not found" -- --test-pattern "$tmp/f.bmp"

# A stand-in ffmpeg: says what image2 offers, records its command line, and
# fails the way ffmpeg does when another program holds the camera.
mkdir "$tmp/stub"
cat >"$tmp/stub/ffmpeg" <<EOF
#!/usr/bin/env bash
if [ "\$*" = "-hide_banner -h muxer=image2" ]; then echo "  -atomic_writing    <boolean>"; exit 0; fi
printf '%s\n' "\$@" >"$tmp/args"
echo "[video4linux2,v4l2 @ 0x55d0] Cannot open video device /dev/null: Device or resource busy" >&2
echo "/dev/null: Device or resource busy" >&2
exit 1
EOF
chmod +x "$tmp/stub/ffmpeg"
run=(env "PATH=$tmp/stub:$PATH")
expect 1 "is busy" -- --device /dev/null --size 800x600 --rate 15 "$tmp/f.bmp"
want="-f v4l2 -video_size 800x600 -framerate 15 -i /dev/null -an -c:v bmp -pix_fmt bgr24 -f image2 -update 1 -atomic_writing 1 -y file:$tmp/f.bmp"
got=$(tr '\n' ' ' <"$tmp/args")
if [[ "$got" != *"$want"* ]]; then
  echo "FAIL: ffmpeg command line: $got"
  echo "    (want it to contain: $want)"
  failures=$((failures + 1))
fi
run=()

# A second of the test pattern: one 24-bit frame under the name, nothing left over.
expect 0 "writing frames of the test pattern" -- --test-pattern --size 160x120 --duration 1 "$tmp/f.bmp"
if [ "$("$dump" "$tmp/f.bmp")" != "bitmap 160 120" ] || [ -e "$tmp/f.bmp.tmp" ]; then
  echo "FAIL: the test pattern's frame: $("$dump" "$tmp/f.bmp" 2>&1), leftover: $(ls "$tmp")"
  failures=$((failures + 1))
fi
if [ "$(head -c 30 "$tmp/f.bmp" | od -An -tu2 -j28 -N2 | tr -d ' ')" != 24 ]; then
  echo "FAIL: the frame is not 24 bits per pixel"
  failures=$((failures + 1))
fi

((failures == 0)) && echo "all camera.sh checks passed"
exit $((failures > 0))
