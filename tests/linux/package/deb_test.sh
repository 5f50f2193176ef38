#!/usr/bin/env bash
# The Debian package as a user gets it: cpack builds it in the build
# folder, dpkg-deb reads its files and control fields back, and the program
# extracted from it (never installed) copies two files that xclip offers on
# an X server of this test's own.
#
# Usage: deb_test.sh <cpack> <build folder> <source folder>
set -euo pipefail
cpack=$1
build=$(realpath "$2")
source=$(realpath "$3")
# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

missing=()
for tool in "$cpack" dpkg-deb dpkg-shlibdeps Xvfb xclip groff readelf nm; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "FAILED: not installed: ${missing[*]} (scripts/lib/setup.sh installs them)"
    exit 1
fi

tmp=$(realpath "$(mktemp -d)")
xvfb_pid= xclip_pid=
cleanup() {
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# --- the package ---
deb=$build/tovel_1.0.0_amd64.deb
rm -f "$deb"
if ! (cd "$build" && "$cpack" -G DEB) >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log"
    fail "cpack -G DEB"
    exit 1
fi
if [ ! -f "$deb" ]; then
    cat "$tmp/cpack.log"
    fail "cpack made no $deb"
    exit 1
fi

# Every entry with its mode and owner: the program, its Wayland module,
# its manual page compressed, the README and the copyright file, all root's.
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
check_field Version 1.0.0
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

# --- what it holds ---
root=$tmp/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/tovel
module=$root/usr/lib/tovel/libtovel-wayland.so
for elf in "$program" "$module"; do
    name=${elf#"$root/"}
    LC_ALL=C readelf -h "$elf" | grep -q 'Machine: *Advanced Micro Devices X86-64' || fail "$name is not x86-64"
    if LC_ALL=C readelf -S "$elf" | grep -q '\.debug_'; then
        fail "$name carries debugging information"
    fi
done
# libwayland-client is the module's alone; the program finds the module
# from its own place (no RUNPATH, which every start would search), and the
# module exports its entry point only.
needed() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
[[ " $(needed "$program")" != *" libwayland-client"* ]] || fail "usr/bin/tovel links libwayland-client: $(needed "$program")"
[[ " $(needed "$module")" == *" libwayland-client.so.0 "* ]] || fail "the module does not link libwayland-client: $(needed "$module")"
if LC_ALL=C readelf -d "$program" | grep -q '(RUNPATH)\|(RPATH)'; then
    fail "usr/bin/tovel has a RUNPATH: $(LC_ALL=C readelf -d "$program" | grep 'R.*PATH')"
fi
exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | tr '\n' ' ')
[ "$exported" = "tovel_read_wayland_selection " ] || fail "the module exports: $exported"
cmp -s "$root/usr/share/doc/tovel/README.md" "$source/README.md" || fail "README.md differs from the source's"
cmp -s "$root/usr/share/doc/tovel/copyright" "$source/doc/copyright" || fail "copyright differs from the source's"
if ! gzip -dc "$root/usr/share/man/man1/tovel.1.gz" >"$tmp/tovel.1"; then
    fail "tovel.1.gz is not gzip"
fi
cmp -s "$tmp/tovel.1" "$source/doc/tovel.1" || fail "tovel.1.gz does not hold doc/tovel.1"
# The page renders with no warning, and names itself.
groff -man -Tutf8 -ww "$tmp/tovel.1" >"$tmp/tovel.txt" 2>"$tmp/groff.err" || fail "groff failed"
if [ -s "$tmp/groff.err" ]; then
    cat "$tmp/groff.err"
    fail "groff warned on the manual page"
fi
grep -q '^       tovel - copy the files on the desktop clipboard' "$tmp/tovel.txt" || fail "the page's NAME line"

# --- the extracted program at work ---
start_xvfb "$tmp" || fail "Xvfb did not start"
display=$xvfb_display

mkdir "$tmp/src" "$tmp/work"
printf 'alpha\n\000\377 bytes' >"$tmp/src/a.txt"
printf 'b with a space\r\n' >"$tmp/src/b c.txt"
printf 'file://%s/src/a.txt\r\nfile://%s/src/b%%20c.txt\r\n' "$tmp" "$tmp" |
    DISPLAY=$display xclip -selection clipboard -t text/uri-list -quiet >/dev/null 2>&1 &
xclip_pid=$!
for _ in $(seq 100); do
    DISPLAY=$display xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && break
    sleep 0.1
done

status=0
(cd "$tmp/work" && env -u WAYLAND_DISPLAY DISPLAY="$display" "$program" >"$tmp/out" 2>"$tmp/err" </dev/null) ||
    status=$?

{
    printf 'Tovel - Clipboard File Copier\n'
    printf -- '---------------------------------------------------------------------------\n'
    printf '\n'
    printf 'Checking clipboard for files...\n'
    printf 'Found 2 file(s) in clipboard:\n'
    printf '  - %s/src/a.txt\n' "$tmp"
    printf '  - %s/src/b c.txt\n' "$tmp"
    printf '\n'
    printf 'Copying to: %s/work\n' "$tmp"
    printf '\342\234\223 Copied: a.txt\n'
    printf '\342\234\223 Copied: b c.txt\n'
} >"$tmp/expected"

[ "$status" -eq 0 ] || fail "the extracted tovel exited with $status"
if ! cmp -s "$tmp/out" "$tmp/expected"; then
    fail "standard output differs"
    diff <(od -c "$tmp/expected") <(od -c "$tmp/out") || true
fi
if [ -s "$tmp/err" ]; then
    fail "standard error is not empty"
    cat "$tmp/err"
fi
[ "$(cd "$tmp/work" && ls -A | tr '\n' '|')" = "a.txt|b c.txt|" ] || fail "the folder holds: $(ls -A "$tmp/work")"
cmp -s "$tmp/src/a.txt" "$tmp/work/a.txt" || fail "a.txt differs"
cmp -s "$tmp/src/b c.txt" "$tmp/work/b c.txt" || fail "b c.txt differs"

# The extracted program loads its module when WAYLAND_DISPLAY is set: with
# no compositor behind it, the cause is the connection's, not the
# module's (no X display either: nothing is found, status 0).
status=0
(cd "$tmp/work" && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$tmp" WAYLAND_DISPLAY=tovel-none \
    "$program" >/dev/null 2>"$tmp/err" </dev/null) || status=$?
printf '%s\n' 'Cannot read the clipboard: cannot connect to the Wayland compositor "tovel-none"; DISPLAY is not set' >"$tmp/err.expected"
[ "$status" -eq 0 ] || fail "the extracted tovel with WAYLAND_DISPLAY set exited with $status"
if ! cmp -s "$tmp/err.expected" "$tmp/err"; then
    fail "the extracted tovel did not reach the Wayland reader"
    diff -u "$tmp/err.expected" "$tmp/err" || true
fi

# Without its module the program still runs: Wayland is passed over with
# the loader's reason, and X11 is asked.
mkdir -p "$tmp/alone/bin"
cp "$program" "$tmp/alone/bin/tovel"
status=0
(cd "$tmp/work" && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$tmp" WAYLAND_DISPLAY=tovel-none \
    "$tmp/alone/bin/tovel" >/dev/null 2>"$tmp/err" </dev/null) || status=$?
printf '%s\n' "Cannot read the clipboard: cannot load the Wayland reader: $tmp/alone/bin/../lib/tovel/libtovel-wayland.so: cannot open shared object file: No such file or directory; DISPLAY is not set" >"$tmp/err.expected"
[ "$status" -eq 0 ] || fail "tovel without its module exited with $status"
if ! cmp -s "$tmp/err.expected" "$tmp/err"; then
    fail "tovel without its module"
    diff -u "$tmp/err.expected" "$tmp/err" || true
fi

[ "$failed" -eq 0 ] && echo "deb test passed"
exit "$failed"
