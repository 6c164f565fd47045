#!/usr/bin/env bash
# tests/install/check_package.sh DEB
# Checks the Debian package that scripts/package.sh wrote: its fields (name,
# the version of its file name, dependencies from dpkg-shlibdeps plus
# fonts-liberation), its contents (dpkg-deb -c: the programs, the desktop
# files, nothing built only for the tests), lintian's hardening tags, and then,
# unpacked into a scratch root, the installed tree as check_tree.sh checks it,
# the program started there.
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

name=$(basename "$deb")
version=${name#velaro-didav_}; version=${version%_amd64.deb}
[ "$(dpkg-deb -f "$deb" Package)" = velaro-didav ] || bad "the package is not named velaro-didav"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "its version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || bad "it is not for amd64"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in fonts-liberation libqt6widgets6 libqt6gui6 libpng16-16 libcfitsio10 libtiff6 libc6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || bad "Depends lacks $dep: $depends"
done

grep -Eq "(^|, )ffmpeg( |,|$)" <<<"$(dpkg-deb -f "$deb" Recommends)" || bad "Recommends lacks ffmpeg (for velaro-camera)"
# No guessed addresses: a Homepage only when the build was given one.
homepage=$(dpkg-deb -f "$deb" Homepage)
[ -z "$homepage" ] || [[ "$homepage" == http*://* ]] || bad "the Homepage field is no address: $homepage"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
# The program's own entry; the focus window's is ID.focus.desktop beside it.
id=$(grep -o '^\./usr/share/applications/[^/]*\.desktop$' <<<"$contents" | sed 's|.*/||; s|\.desktop$||' |
     grep -v '\.focus$' || true)
[ -n "$id" ] || bad "no .desktop file in the package"
for path in usr/bin/velaro-didav usr/bin/picture-dump usr/bin/webcam-sim usr/bin/velaro-focus usr/bin/velaro-camera \
            usr/libexec/velaro-didav/velaro-focus-window \
            "usr/share/metainfo/$id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
            "usr/share/icons/hicolor/48x48/apps/$id.png" usr/share/man/man1/velaro-didav.1.gz \
            usr/share/man/man1/velaro-camera.1.gz \
            "usr/share/applications/$id.focus.desktop" "usr/share/icons/hicolor/48x48/apps/$id.focus.png" \
            usr/share/doc/velaro-didav/copyright; do
  grep -qx "\./$path" <<<"$contents" || bad "the package lacks /$path"
done
if extra=$(grep -E '^\./usr/bin/.*(test|shot|soak|bench|fuzz)' <<<"$contents"); then
  bad "programs for the tests in the package: $extra"
fi
grep -v '^\./usr/' <<<"$contents" | grep -vqx '\./' && bad "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./')"

# The programs are built hardened and stripped as Debian's own are.
if command -v lintian >/dev/null; then
  tags=$(lintian --display-info "$deb" 2>&1 | grep -E "hardening-|binary-has-unneeded-section" || true)
  [ -z "$tags" ] || bad "lintian: $tags"
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
bash "$here/check_tree.sh" "$root/usr" "$id" "$version" || fail=1

[ $fail -eq 0 ] && echo "package $name: all checks passed"
exit $fail
