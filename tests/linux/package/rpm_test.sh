#!/usr/bin/env bash
# The RPM package as Fedora's or openSUSE's rpm sees it: cpack builds it in
# the build folder, rpm -qp reads its header and files back, rpmlint checks
# it, and the
# program extracted from it with rpm2cpio (never installed) copies two
# files that xclip offers on an X server of this test's own.
#
# Usage: rpm_test.sh <cpack> <build folder> <source folder> <version>
set -euo pipefail
cpack=$1
build=$(realpath "$2")
source=$(realpath "$3")
version=$4
. "$(dirname "$0")/extracted_package.sh"
require_tools "$cpack" rpm rpmbuild rpm2cpio cpio rpmlint

# --- the package ---
rpm=$build/tovel-${version}-1.x86_64.rpm
make_package RPM "$rpm"
query() { rpm -qp --qf "$1" "$rpm" 2>"$tmp/rpm.err"; }

check_tag() {
    local value
    value=$(query "%{$1}")
    [ "$value" = "$2" ] || fail "$1 is '$value', not '$2'"
}
check_tag NAME tovel
check_tag VERSION "$version"
check_tag RELEASE 1
check_tag ARCH x86_64
check_tag LICENSE MIT
check_tag SUMMARY 'Copy the files on the desktop clipboard into the current directory'
check_tag VENDOR 'Calvoda Fenwright'
check_tag URL 'https://example.org/tovel'
check_tag PACKAGER 'Calvoda Fenwright <calvoda.fenwright@example.org>'
# Not relocatable: the program finds its module below /usr.
check_tag PREFIXES '(none)'
description=$(query '%{DESCRIPTION}')
[[ $description == "Select files in a file manager and choose Copy;"*"Caja, PCManFM and"* ]] ||
    fail "Description is '$description'"

# Every file with its mode, owner and marks (d documentation, l licence):
# only the package's own, none of the folders that the system's own
# packages own (/usr/share/man, its man1, /usr/share/licenses, the
# /usr/lib/.build-id links).
query '[%{FILEMODES:perms} %{FILEUSERNAME}/%{FILEGROUPNAME} %{FILEFLAGS:fflags} %{FILENAMES}\n]' |
    sed 's/  */ /g' >"$tmp/contents"
cat >"$tmp/contents.expected" <<'LIST'
-rwxr-xr-x root/root /usr/bin/tovel
drwxr-xr-x root/root /usr/lib/tovel
-rw-r--r-- root/root /usr/lib/tovel/libtovel-wayland.so
drwxr-xr-x root/root /usr/share/doc/tovel
-rw-r--r-- root/root d /usr/share/doc/tovel/README.md
-rw-r--r-- root/root d /usr/share/doc/tovel/copyright
drwxr-xr-x root/root /usr/share/licenses/tovel
-rw-r--r-- root/root l /usr/share/licenses/tovel/LICENSE
-rw-r--r-- root/root d /usr/share/man/man1/tovel.1.gz
LIST
if ! diff -u "$tmp/contents.expected" "$tmp/contents"; then
    fail "the package's files"
fi

# Requires is rpmbuild's, from the libraries the program and its module
# link: exactly these, each with the symbol versions it uses, glibc's
# dynamic loader (the C++ runtime linked into the program takes its
# thread-local storage from there) and rpm's own features; no shell, since
# there are no scripts.
rpm -qpR "$rpm" >"$tmp/requires"
sonames=$(sed -n 's/^\(lib[^(]*\)()(64bit)$/\1/p' "$tmp/requires" | LC_ALL=C sort | tr '\n' ' ')
[ "$sonames" = "libc.so.6 libgcc_s.so.1 libstdc++.so.6 libwayland-client.so.0 libxcb.so.1 " ] ||
    fail "Requires names the libraries '$sonames'"
others=$(grep -Ev '^lib(c\.so\.6|gcc_s\.so\.1|stdc\+\+\.so\.6|wayland-client\.so\.0|xcb\.so\.1)\([A-Za-z0-9_.]*\)\(64bit\)$|^ld-linux-x86-64\.so\.2\((GLIBC_[0-9.]+)?\)\(64bit\)$|^rpmlib\(|^rtld\(GNU_HASH\)$' \
    "$tmp/requires" || true)
[ -z "$others" ] || fail "Requires also holds: $others"
grep -q '^libc\.so\.6(GLIBC_2\.[0-9]*)(64bit)$' "$tmp/requires" || fail "Requires names no glibc version"
# The module is the program's own: it provides no library to others.
provides=$(rpm -qp --provides "$rpm" | tr '\n' '|')
[ "$provides" = "tovel = $version-1|tovel(x86-64) = $version-1|" ] || fail "Provides is '$provides'"
scripts=$(rpm -qp --scripts --triggers "$rpm")
[ -z "$scripts" ] || fail "the package has scripts: $scripts"

# rpmlint with the configuration Debian's rpmlint (2.4) has: all it may
# say comes from that configuration or from rpmlint itself, not from the
# package. Its default CompressExtension is bzip2 (the man page is gzip's,
# as Debian's is); it checks the licence against a list of valid ones that
# each distribution ships and Debian's has none (ValidLicenses is empty);
# a package built here is not signed; and rpmlint 2.4 records the section
# of each man page instead of its name, so every program seems to lack one.
rpmlint "$rpm" >"$tmp/rpmlint.out" 2>&1 || true
grep -E '^tovel\.x86_64: [EW]: ' "$tmp/rpmlint.out" | LC_ALL=C sort >"$tmp/rpmlint.found" || true
cat >"$tmp/rpmlint.expected" <<'FOUND'
tovel.x86_64: E: no-signature
tovel.x86_64: W: invalid-license MIT
tovel.x86_64: W: manpage-not-compressed bz2 /usr/share/man/man1/tovel.1.gz
tovel.x86_64: W: no-manual-page-for-binary tovel
FOUND
if ! grep -q '1 packages and 0 specfiles checked' "$tmp/rpmlint.out" || ! diff -u "$tmp/rpmlint.expected" "$tmp/rpmlint.found"; then
    cat "$tmp/rpmlint.out"
    fail "rpmlint"
fi

# --- what it holds, and the program at work ---
mkdir "$tmp/root"
if ! (cd "$tmp/root" && rpm2cpio "$rpm" | cpio -idm --quiet); then
    fail "rpm2cpio | cpio could not extract the package"
    exit 1
fi
check_extracted_files "$tmp/root"
cmp -s "$tmp/root/usr/share/licenses/tovel/LICENSE" "$source/LICENSE" || fail "LICENSE differs from the source's"
check_extracted_program "$tmp/root" "$version"

[ "$failed" -eq 0 ] && echo "rpm test passed"
exit "$failed"
