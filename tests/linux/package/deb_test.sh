#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it in the build
# folder, dpkg-deb reads its files and control fields back, lintian checks
# it as Debian's archive does, and the program
# extracted from it (never installed) copies two files that xclip offers on
# an X server of this test's own.
#
# Usage: deb_test.sh <cpack> <build folder> <source folder> <version>
set -euo pipefail
cpack=$1
build=$(realpath "$2")
source=$(realpath "$3")
version=$4
. "$(dirname "$0")/extracted_package.sh"
require_tools "$cpack" dpkg-deb dpkg-shlibdeps lintian

# --- the package ---
deb=$build/tovel_${version}_amd64.deb
make_package DEB "$deb"

# Every entry with its mode and owner: the program, its Wayland module,
# its manual page compressed, the README, the changelog and the copyright
# file (which holds the licence), all root's.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3 >"$tmp/contents"
cat >"$tmp/contents.expected" <<'LIST'
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/tovel
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/tovel/
-rw-r--r-- root/root ./usr/lib/tovel/libtovel-wayland.so
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/tovel/
-rw-r--r-- root/root ./usr/share/doc/tovel/README.md
-rw-r--r-- root/root ./usr/share/doc/tovel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/tovel/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/tovel.1.gz
LIST
if ! diff -u "$tmp/contents.expected" "$tmp/contents"; then
    fail "the package's files"
fi

field() { dpkg-deb -f "$deb" "$1"; }
check_field() {
    local value
    value=$(field "$1")
    [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
check_field Package tovel
check_field Version "$version"
check_field Architecture amd64
check_field Maintainer 'Calvoda Fenwright <calvoda.fenwright@example.org>'
check_field Section utils
[ -n "$(field Description)" ] || fail "no Description"

# Depends comes from the libraries the program and its module link
# (dpkg-shlibdeps):
# exactly these packages, libc6 with a least version.
depends=$(field Depends)
grep -Eq '(^|, )libc6 \(>= 2\.[0-9]+\)(,|$)' <<<"$depends" || fail "Depends lacks a versioned libc6: '$depends'"
names=$(sed -E 's/ \([^)]*\)//g; s/, /\n/g' <<<"$depends" | LC_ALL=C sort | tr '\n' ' ')
[ "$names" = "libc6 libgcc-s1 libstdc++6 libwayland-client0 libxcb1 " ] ||
    fail "Depends is '$depends', not libc6, libgcc-s1, libstdc++6, libwayland-client0 and libxcb1"
# No maintainer scripts: nothing to do on install or removal (a private
# module needs no ldconfig).
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | LC_ALL=C sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "the control part holds: $control"
# The changelog is the source's.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tovel/changelog.gz | gzip -dc | cmp -s - "$source/doc/changelog" ||
    fail "changelog.gz does not hold doc/changelog"

# lintian: no error and no warning.
if ! lintian --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>&1; then
    cat "$tmp/lintian.out"
    fail "lintian"
fi
if grep -E '^[EW]: ' "$tmp/lintian.out"; then
    fail "lintian reports errors or warnings"
fi

# The copyright file names the licence.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tovel/copyright | grep -x 'License: Expat' >/dev/null ||
    fail "the copyright file names no Expat (MIT) licence"

# --- what it holds, and the program at work ---
dpkg-deb -x "$deb" "$tmp/root"
check_extracted_files "$tmp/root"
check_extracted_program "$tmp/root" "$version"

[ "$failed" -eq 0 ] && echo "deb test passed"
exit "$failed"
