#!/usr/bin/env bash
# A real desktop client offers two files: xclip puts a text/uri-list on the
# clipboard of an X server of this test's own, Wine's X11 driver turns it
# into a file-drop list, and tovel.exe copies both files.
#
# Usage: xclip_test.sh <tovel.exe> <a Wine prefix for this test alone>
# The prefix is its own so that its desktop belongs to the X11 driver on
# this display. Exits 77 (skipped) when Xvfb or xclip is not installed.
set -euo pipefail
exe=$(realpath "$1")
prefix=$(realpath -m "$2")
# shellcheck source=../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../scripts/lib/xvfb.sh"

missing=()
for tool in Xvfb xclip; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "skipped: not installed: ${missing[*]}"
    exit 77
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
tmp=$(mktemp -d)
xvfb_pid= xclip_pid= wine_started=
cleanup() {
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$wine_started" ]; then wineserver -k 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

start_xvfb "$tmp" || exit 1
export DISPLAY=$xvfb_display

mkdir -p "$prefix" "$tmp/src" "$tmp/work"
printf 'alpha\n\000\377 bytes' >"$tmp/src/a.txt"
printf 'b with a space\r\n' >"$tmp/src/b c.txt"

printf 'file://%s/src/a.txt\r\nfile://%s/src/b%%20c.txt\r\n' "$tmp" "$tmp" |
    xclip -selection clipboard -t text/uri-list -quiet >/dev/null 2>&1 &
xclip_pid=$!
for _ in $(seq 100); do
    xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && break
    sleep 0.1
done

# A fresh prefix takes a few seconds to make; its background services must
# not hold this script's output open.
wine_started=1
wineserver -p </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

status=0
(cd "$tmp/work" && wine "$exe" >"$tmp/out" 2>"$tmp/err" </dev/null) || status=$?

w=$(printf 'Z:%s' "$tmp" | tr / '\\')
{
    printf 'Tovel - Clipboard File Copier\n'
    printf -- '---------------------------------------------------------------------------\n'
    printf '\n'
    printf 'Checking Windows clipboard for files...\n'
    printf 'Found 2 file(s) in clipboard:\n'
    printf '  - %s\\src\\a.txt\n' "$w"
    printf '  - %s\\src\\b c.txt\n' "$w"
    printf '\n'
    printf 'Copying to: %s\\work\n' "$w"
    printf '\342\234\223 Copied: a.txt\n'
    printf '\342\234\223 Copied: b c.txt\n'
} >"$tmp/expected"

failed=0
check() {
    if ! "$@"; then
        echo "FAILED: $*"
        failed=1
    fi
}
check [ "$status" -eq 0 ]
if ! cmp -s "$tmp/out" "$tmp/expected"; then
    echo "FAILED: standard output differs"
    diff <(od -c "$tmp/expected") <(od -c "$tmp/out") || true
    failed=1
fi
check [ ! -s "$tmp/err" ]
[ -s "$tmp/err" ] && cat "$tmp/err"
check [ "$(cd "$tmp/work" && ls -A | tr '\n' '|')" = "a.txt|b c.txt|" ]
check cmp "$tmp/src/a.txt" "$tmp/work/a.txt"
check cmp "$tmp/src/b c.txt" "$tmp/work/b c.txt"

[ "$failed" -eq 0 ] && echo "xclip test passed"
exit "$failed"
