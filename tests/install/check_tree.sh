#!/usr/bin/env bash
# tests/install/check_tree.sh PREFIX DESKTOP_ID VERSION
# Checks an installed tree as a desktop would use it: the programs and their
# versions, the .desktop file (desktop-file-validate), the AppStream metainfo
# (appstreamcli, without network), the icons in every size, the man page, and
# that the installed program starts and keeps running on Qt's offscreen platform.
set -euo pipefail
prefix=$1 id=$2 version=$3
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

for exe in velaro-didav picture-dump webcam-sim velaro-focus velaro-camera; do
  [ -x "$prefix/bin/$exe" ] || bad "no program bin/$exe"
done
# The focus window is a program of its own, which velaro-focus --window starts.
[ -x "$prefix/libexec/velaro-didav/velaro-focus-window" ] || bad "no program libexec/velaro-didav/velaro-focus-window"
for tool in velaro-didav picture-dump webcam-sim velaro-focus; do
  out=$("$prefix/bin/$tool" --version 2>&1) || bad "$tool --version failed"
  [ "$out" = "$tool $version" ] || bad "$tool --version said '$out', not '$tool $version'"
done
"$prefix/bin/velaro-camera" --help | grep -q "^usage: velaro-camera " || bad "velaro-camera --help does not name it"

# check_desktop ID EXEC: the .desktop file of the window with this id, which
# starts EXEC, with its icon and window class named by the id.
check_desktop() {
  local desktop=$prefix/share/applications/$1.desktop
  if [ -f "$desktop" ]; then
    desktop-file-validate "$desktop" || bad "desktop-file-validate rejects $desktop"
    grep -qx "Exec=$2" "$desktop" || bad "the desktop file $1 does not start $2"
    grep -qx "Icon=$1" "$desktop" || bad "the desktop file's icon is not $1"
    # On X11 the window is matched to the file by its class (WM_CLASS), the desktop id.
    grep -qx "StartupWMClass=$1" "$desktop" || bad "the desktop file does not name the window class $1"
    grep -q "^Categories=.*Science;" "$desktop" && grep -q "^Categories=.*Astronomy;" "$desktop" ||
      bad "the desktop file's categories lack Science or Astronomy"
  else
    bad "no $desktop"
  fi
}
check_desktop "$id" velaro-didav
# The focus window of velaro-focus has an entry of its own.
check_desktop "$id.focus" "velaro-focus --window"
grep -qx "Name=Velaro Focus" "$prefix/share/applications/$id.focus.desktop" 2>/dev/null ||
  bad "the focus window's entry is not named Velaro Focus"

metainfo=$prefix/share/metainfo/$id.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo" >&2; bad "appstreamcli rejects $metainfo"; }
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || bad "the metainfo does not launch $id.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || bad "the metainfo has no release $version"
  # Addresses only where the build was given them, none guessed.
  if grep -q "<screenshot" "$metainfo"; then
    grep -q "<image>https\?://" "$metainfo" || bad "the metainfo's screenshot has no address"
  fi
else
  bad "no $metainfo"
fi

# PNG width and height: the big-endian words at bytes 16 and 20 of the IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
icons=$prefix/share/icons/hicolor
for icon in "$id" "$id.focus"; do
  [ -s "$icons/scalable/apps/$icon.svg" ] || bad "no scalable icon $icon"
  for size in 16 24 32 48 64 128 256; do
    png=$icons/${size}x${size}/apps/$icon.png
    if [ -f "$png" ]; then
      [ "$(png_size "$png")" = "${size}x${size}" ] || bad "$png is $(png_size "$png")"
    else
      bad "no $png"
    fi
  done
done

for page in velaro-didav picture-dump webcam-sim velaro-focus velaro-camera; do
  man=$prefix/share/man/man1/$page.1.gz
  if [ -f "$man" ]; then
    warnings=$(MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null) || bad "man cannot show $man"
    [ -z "$warnings" ] || bad "man page warnings in $page.1: $warnings"
    MANWIDTH=80 man -l "$man" 2>/dev/null | grep -Eq "^ *$page +- " || bad "the man page of $page has no NAME line"
  else
    bad "no $man"
  fi
done

# The installed program on the offscreen platform: still running after 3 s
# (timeout's 124) means it started and is waiting for its window to be closed.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
  timeout 3 "$prefix/bin/velaro-didav" >/dev/null 2>&1 || rc=$?
[ $rc -eq 124 ] || bad "the installed velaro-didav ended with exit code $rc on the offscreen platform"
# The focus window as its menu entry starts it, without a path: it waits in its
# file dialog.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
  timeout 3 "$prefix/bin/velaro-focus" --window >/dev/null 2>&1 || rc=$?
[ $rc -eq 124 ] || bad "the installed velaro-focus --window ended with exit code $rc on the offscreen platform"

[ $fail -eq 0 ] && echo "install tree $prefix: all checks passed"
exit $fail
