#!/usr/bin/env bash
# Writes the frames of a webcam (Video4Linux2) as 24-bit BMP files, all under
# one name, for the window's timed refresh to follow:
#
#   bash scripts/camera.sh [--device /dev/videoN | --test-pattern] [--size WxH]
#                          [--rate FPS] [--duration SECONDS] FRAME.bmp
#
# The package installs it as velaro-camera (man velaro-camera).
#
# Open FRAME.bmp with "Open Bitmap" once the first frame is there, then switch
# "Timerrefresh" on. Each frame is written to FRAME.bmp.tmp and renamed over
# FRAME.bmp, so the window never reads a frame that is only half written.
#
#   --device PATH     the camera (default: /dev/video0, else the first /dev/video*)
#   --test-pattern    no camera: a synthetic night sky in which a bright star
#                     drifts slowly and goes in and out of focus
#   --size WxH        frame size, 1 to 8192 pixels a side (the camera must offer
#                     it; pattern: 640x480)
#   --rate FPS        frames per second, 0.1 to 240 (camera: its own rate;
#                     pattern: 10)
#   --duration S      stop after S seconds (default: run until Ctrl+C)
#
# Needs ffmpeg (Debian package ffmpeg). Exit code 0 when stopped or done,
# 1 when ffmpeg or the camera failed, 2 for a wrong command line.
set -uo pipefail

# Its name in messages: camera.sh in the source tree, velaro-camera installed.
me=${0##*/}
usage() {
  echo "usage: $me [--device /dev/videoN | --test-pattern] [--size WxH] [--rate FPS] [--duration SECONDS] FRAME.bmp"
}
help() {
  usage
  cat <<'EOT'
Writes the frames of a webcam as 24-bit BMP files under one name, for the
window's "Timerrefresh": open FRAME.bmp with "Open Bitmap", then switch it on.

  --device PATH     the camera (default: /dev/video0, else the first /dev/video*)
  --test-pattern    no camera: a night sky in which a bright star wanders a
                    little and goes in and out of focus
  --size WxH        frame size, 1 to 8192 pixels a side (the camera must
                    offer it; pattern: 640x480)
  --rate FPS        frames per second, 0.1 to 240 (camera: its own rate;
                    pattern: 10)
  --duration S      stop after S seconds (default: run until Ctrl+C)
EOT
}
fail_usage() {
  echo "$me: $1" >&2
  echo "$me: try '$me --help'" >&2
  exit 2
}
fail() {
  echo "$me: $1" >&2
  exit 1
}

device="" pattern=0 size="" rate="" duration="" out=""
while (($#)); do
  case "$1" in
    -h | --help) help; exit 0 ;;
    --device) (($# >= 2)) || fail_usage "--device needs a path"; device=$2; shift ;;
    --device=*) device=${1#*=} ;;
    --test-pattern) pattern=1 ;;
    --size) (($# >= 2)) || fail_usage "--size needs WxH"; size=$2; shift ;;
    --size=*) size=${1#*=} ;;
    --rate) (($# >= 2)) || fail_usage "--rate needs a number"; rate=$2; shift ;;
    --rate=*) rate=${1#*=} ;;
    --duration) (($# >= 2)) || fail_usage "--duration needs seconds"; duration=$2; shift ;;
    --duration=*) duration=${1#*=} ;;
    --) shift; break ;;
    -*) fail_usage "unknown option $1" ;;
    *) [ -z "$out" ] || fail_usage "only one output file, got '$out' and '$1'"; out=$1 ;;
  esac
  shift
done
while (($#)); do
  [ -z "$out" ] || fail_usage "only one output file, got '$out' and '$1'"
  out=$1
  shift
done

[ -n "$out" ] || fail_usage "no output file given"
# The window reads frames by their extension; only a .bmp name is a bitmap to it.
shopt -s nocasematch
[[ "$out" == *.bmp ]] || fail_usage "the output must be a .bmp file (the window reads BMP frames), not '$out'"
shopt -u nocasematch
[ -d "$out" ] && fail_usage "'$out' is a folder"
[ -n "$device" ] && ((pattern)) && fail_usage "--device and --test-pattern exclude each other"
# Sizes and rates are checked here, so that a wrong one is told in one line
# rather than by ffmpeg with its whole filter graph.
[ -z "$size" ] || [[ "$size" =~ ^[1-9][0-9]{0,4}x[1-9][0-9]{0,4}$ ]] || fail_usage "--size must be WIDTHxHEIGHT, like 640x480, not '$size'"
[ -z "$size" ] || { ((${size%x*} <= 8192 && ${size#*x} <= 8192)) || fail_usage "--size takes 1 to 8192 pixels a side, not '$size'"; }
[ -z "$rate" ] || [[ "$rate" =~ ^[0-9]+(\.[0-9]+)?$ && ! "$rate" =~ ^0+(\.0*)?$ ]] || fail_usage "--rate must be a positive number, not '$rate'"
[ -z "$rate" ] || awk -v r="$rate" 'BEGIN { exit !(r >= 0.1 && r <= 240) }' || fail_usage "--rate takes 0.1 to 240 frames per second, not '$rate'"
[ -z "$duration" ] || [[ "$duration" =~ ^[0-9]+(\.[0-9]+)?$ ]] || fail_usage "--duration must be a number of seconds, not '$duration'"

folder=.
[[ "$out" == */* ]] && folder=${out%/*}
[ -n "$folder" ] || folder=/
[ -d "$folder" ] || fail "the folder '$folder' of the output does not exist"
[ -w "$folder" ] || fail "cannot write into the folder '$folder'"

command -v ffmpeg >/dev/null 2>&1 ||
  fail "ffmpeg not found; install it (on Debian and Ubuntu: sudo apt-get install ffmpeg)"

input=()
if ((pattern)); then
  size=${size:-640x480}
  rate=${rate:-10}
  # A dark sky with four faint stars and a little sensor noise, and a bright
  # star drawn as a Gaussian whose width breathes with a period of 12 s, the
  # focus coming and going; its peak falls as it widens, like a real star. It
  # wanders by a pixel or two, as a star does in a telescope that tracks it,
  # so that the scan point found once stays on it.
  sigma="(1.0+0.8*(1-cos(2*PI*T/12)))"
  alpha="255*(1.0/$sigma)*exp(-((X-32)*(X-32)+(Y-32)*(Y-32))/(2*$sigma*$sigma))"
  graph="color=c=0x0a0c16:s=$size:r=$rate"
  for star in "0.17:0.21:2:2:0x404048" "0.71:0.13:2:2:0x38383f" "0.33:0.78:1:1:0x505058" "0.86:0.64:2:1:0x303036"; do
    IFS=: read -r fx fy w h color <<<"$star"
    graph+=",drawbox=x=iw*$fx:y=ih*$fy:w=$w:h=$h:color=$color:t=fill"
  done
  graph+=",format=gbrp[sky];nullsrc=s=64x64:r=$rate,format=gbrap,geq=r=255:g=250:b=235:a='$alpha'[star]"
  graph+=";[sky][star]overlay=x='W/2-32+1.5*sin(t/5)':y='H/2-32+sin(t/4)':format=gbrp"
  graph+=",noise=alls=5:allf=t+u,format=bgr24"
  input=(-re -f lavfi -i "$graph")
  source="the test pattern"
else
  if [ -z "$device" ]; then
    if [ -e /dev/video0 ]; then
      device=/dev/video0
    else
      for node in /dev/video*; do
        [ -e "$node" ] && { device=$node; break; }
      done
      [ -n "$device" ] || fail "no camera found: there is no /dev/video* device. Plug a webcam in (check with: v4l2-ctl --list-devices), or try --test-pattern"
    fi
  fi
  [ -e "$device" ] || fail "no camera at $device (the device does not exist). Plug a webcam in, pick another --device, or try --test-pattern"
  [ -c "$device" ] || fail "$device is not a video device"
  if [ ! -r "$device" ] || [ ! -w "$device" ]; then
    group=$(stat -c %G "$device")
    fail "no permission to use $device; add yourself to its group '$group' (sudo adduser ${USER:-$(id -un)} $group) and log in again"
  fi
  [ -z "$size" ] || input+=(-video_size "$size")
  [ -z "$rate" ] || input+=(-framerate "$rate")
  input=(-f v4l2 "${input[@]}" -i "$device")
  source="$device"
fi

# Without atomic writing (older ffmpeg) the window may read a frame while it is
# being written; it copes (missing rows read as black) but sees a false change.
atomic=(-atomic_writing 1)
if ! ffmpeg -hide_banner -h muxer=image2 2>/dev/null | grep -q atomic_writing; then
  echo "$me: this ffmpeg cannot write frames atomically; the window may now and then read a half-written frame" >&2
  atomic=()
fi

limit=()
[ -z "$duration" ] || limit=(-t "$duration")

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "$me: writing frames of $source to $out (Ctrl+C stops)"
# "file:" keeps a name with a colon from being taken for a protocol.
ffmpeg -hide_banner -nostdin -nostats -loglevel error "${input[@]}" "${limit[@]}" -an \
  -c:v bmp -pix_fmt bgr24 -f image2 -update 1 "${atomic[@]}" -y "file:$out" 2>"$log" &
pid=$!
stopping=0
trap 'stopping=1; kill -TERM $pid 2>/dev/null' INT TERM HUP
# A trapped signal ends `wait` early; wait again until ffmpeg has finished.
while :; do
  wait $pid
  rc=$?
  kill -0 $pid 2>/dev/null || break
done
trap - INT TERM HUP

if ((stopping)); then
  echo "$me: stopped"
  exit 0
fi
((rc == 0)) && exit 0

if grep -q "Device or resource busy" "$log"; then
  fail "the camera $device is busy: another program uses it (a video call, a browser, cheese, guvcview, another camera.sh). Close it and try again"
elif grep -q "Permission denied" "$log" && ! ((pattern)); then
  fail "no permission to use $device; add yourself to its group and log in again"
elif grep -q "No such file or directory" "$log" && ! ((pattern)); then
  fail "no camera at $device (it went away)"
elif grep -qE "Not a video capture device|Inappropriate ioctl|not supported by device" "$log"; then
  fail "$device is not a video capture device (many webcams have a second, metadata-only node); try another --device"
fi
echo "$me: ffmpeg failed (exit code $rc):" >&2
tail -n 5 "$log" | sed "s/^/$me: /" >&2
exit 1
