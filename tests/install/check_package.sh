#!/usr/bin/env bash
# tests/install/check_package.sh DEB
# Checks the Debian package that scripts/package.sh wrote: its fields (name,
# the version of its file name, dependencies from dpkg-shlibdeps plus
# fonts-liberation), its contents (dpkg-deb -c: the programs, the desktop
# files, nothing built only for the tests), and then, unpacked into a scratch
# root, the installed tree as check_tree.sh checks it, the program started there.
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
for dep in fonts-liberation libqt6widgets6 libqt6gui6 libpng16-16 libc6; do
  grep -Eq "(^|, )$dep( |,|$)" <<<"$depends" || bad "Depends lacks $dep: $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
# The program's own entry; the focus window's is ID.focus.desktop beside it.
id=$(grep -o '^\./usr/share/applications/[^/]*\.desktop$' <<<"$contents" | sed 's|.*/||; s|\.desktop$||' |
     grep -v '\.focus$' || true)
[ -n "$id" ] || bad "no .desktop file in the package"
for path in usr/bin/velaro-didav usr/bin/picture-dump usr/bin/webcam-sim usr/bin/velaro-focus \
            "usr/share/metainfo/$id.metainfo.xml" "usr/share/icons/hicolor/scalable/apps/$id.svg" \
            "usr/share/icons/hicolor/48x48/apps/$id.png" usr/share/man/man1/velaro-didav.1.gz \
            "usr/share/applications/$id.focus.desktop" "usr/share/icons/hicolor/48x48/apps/$id.focus.png" \
            usr/share/doc/velaro-didav/copyright; do
  grep -qx "\./$path" <<<"$contents" || bad "the package lacks /$path"
done
if extra=$(grep -E '^\./usr/bin/.*(test|shot|soak|bench|fuzz)' <<<"$contents"); then
  bad "programs for the tests in the package: $extra"
fi
grep -v '^\./usr/' <<<"$contents" | grep -vqx '\./' && bad "files outside /usr: $(grep -v '^\./usr/' <<<"$contents" | grep -vx '\./')"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
bash "$here/check_tree.sh" "$root/usr" "$id" "$version" || fail=1

[ $fail -eq 0 ] && echo "package $name: all checks passed"
exit $fail
