#!/usr/bin/env bash
# The X11 clipboard reader against a real X server of this test's own
# (Xvfb) and real owners: xclip, and x11_owner, which offers several types
# with different contents as a file manager does, sends INCR, and can be
# told to stay silent or to stop midway.
#
# Usage: x11_clipboard_test.sh <x11_read_probe> <x11_owner>
# Fails (never skips) when Xvfb or xclip is missing.
set -uo pipefail
probe=$(realpath "$1")
owner=$(realpath "$2")
# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

for tool in Xvfb xclip; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is not installed"
        exit 1
    fi
done

tmp=$(mktemp -d)
xvfb_pid= owner_pid=
stop_owner() {
    if [ -n "$owner_pid" ]; then
        kill "$owner_pid" 2>/dev/null
        wait "$owner_pid" 2>/dev/null
        owner_pid=
    fi
}
cleanup() {
    stop_owner
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

if ! start_xvfb "$tmp"; then
    echo "FAIL: Xvfb did not start"
    exit 1
fi
export DISPLAY=$xvfb_display

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Starts an owner (x11_owner's arguments, or a whole xclip command line
# after "xclip") and waits until it owns the selection.
start_owner() {
    stop_owner
    : >"$tmp/owner.out"
    if [ "$1" = xclip ]; then
        shift
        xclip -selection clipboard -quiet "$@" >"$tmp/owner.out" 2>&1 &
        owner_pid=$!
        for _ in $(seq 100); do
            xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && return 0
            sleep 0.05
        done
    else
        "$owner" "$@" >"$tmp/owner.out" 2>&1 &
        owner_pid=$!
        for _ in $(seq 100); do
            grep -qx ready "$tmp/owner.out" && return 0
            sleep 0.05
        done
    fi
    fail "the owner did not take the selection: $(cat "$tmp/owner.out")"
    return 1
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# check NAME EXPECTED-FILE [MIN-MS MAX-MS]: the probe's output, and how
# long it took.
check() {
    local name=$1 expected=$2 start end
    start=$(now_ms)
    "$probe" >"$tmp/actual" 2>"$tmp/stderr"
    end=$(now_ms)
    elapsed=$((end - start))
    if ! cmp -s "$expected" "$tmp/actual"; then
        fail "$name: output differs"
        diff "$expected" "$tmp/actual" | head -20
        return 1
    elif [ -s "$tmp/stderr" ]; then
        fail "$name: wrote to standard error: $(cat "$tmp/stderr")"
        return 1
    elif [ $# -ge 4 ] && { [ "$elapsed" -lt "$3" ] || [ "$elapsed" -gt "$4" ]; }; then
        fail "$name: took $elapsed ms, not $3 to $4 ms"
        return 1
    fi
    echo "ok: $name ($elapsed ms)"
}

# xclip offers one type: two files, one with a space, one with a non-ASCII
# name, as a file manager escapes them.
mkdir -p "$tmp/src"
printf 'file://%s/src/b%%20c.txt\r\nfile://%s/src/caf%%C3%%A9.txt\r\n' "$tmp" "$tmp" >"$tmp/xclip.list"
printf 'type: text/uri-list\nentry: %s/src/b c.txt\nentry: %s/src/caf\303\251.txt\n' "$tmp" "$tmp" \
    >"$tmp/expected"
start_owner xclip -t text/uri-list -i "$tmp/xclip.list" && check "xclip text/uri-list" "$tmp/expected"

# A file manager's offer: each type with its own bytes. text/uri-list is
# taken; without it, GNOME's type, then MATE's.
printf 'copy\nfile:///g/one\nfile:///g/two%%20x\nsftp://h/r.txt' >"$tmp/gnome"
printf '# a comment\r\nfile:///u/one\r\nfile://localhost/u/two%%2Fbad\r\n' >"$tmp/uris"
printf '/t/one\n' >"$tmp/text"
: >"$tmp/empty"
printf 'type: text/uri-list\nentry: /u/one\nrefused: file://localhost/u/two%%2Fbad: Invalid filename\n' \
    >"$tmp/expected"
start_owner --text "$tmp/text" --uri-list "$tmp/uris" --gnome "$tmp/gnome" &&
    check "all types: uri-list wins" "$tmp/expected"
start_owner --text "$tmp/text" --uri-list "$tmp/uris" && check "uri-list and text: uri-list" "$tmp/expected"

printf 'type: x-special/gnome-copied-files\nentry: /g/one\nentry: /g/two x\nrefused: sftp://h/r.txt: Not a local file\n' \
    >"$tmp/gnome.expected"
start_owner --text "$tmp/text" --gnome "$tmp/gnome" && check "gnome-copied-files and text: gnome" "$tmp/gnome.expected"
# An owner with nothing in the uri list: GNOME's type is asked next.
start_owner --uri-list "$tmp/empty" --gnome "$tmp/gnome" &&
    check "an empty uri-list passed over for gnome-copied-files" "$tmp/gnome.expected"

# Caja offers MATE's type (GNOME's format under another name) and
# text/uri-list; GNOME's goes before MATE's, and MATE's alone is taken.
printf 'cut\nfile:///m/one\nfile:///m/two%%20x' >"$tmp/mate"
printf 'type: x-special/mate-copied-files\nentry: /m/one\nentry: /m/two x\n' >"$tmp/expected"
start_owner --gnome "$tmp/gnome" --mate "$tmp/mate" && check "gnome- and mate-copied-files: gnome" "$tmp/gnome.expected"
start_owner --mate "$tmp/mate" && check "mate-copied-files alone" "$tmp/expected"
# Every list empty: the first one's stands, a list of no files.
printf 'type: text/uri-list\n' >"$tmp/expected"
start_owner --uri-list "$tmp/empty" --mate "$tmp/empty" && check "every list empty" "$tmp/expected"

# 5000 files, about 560 KB: three INCR pieces of 256 KiB.
{
    printf 'cut\n'
    for i in $(seq -w 1 5000); do
        printf 'file:///home/user/Documents/Reports%%202024/quarterly_report_number_%s_caf%%C3%%A9_reviewed_by_finance_final.pdf\n' "$i"
    done
} >"$tmp/gnome5000"
{
    printf 'type: x-special/gnome-copied-files\n'
    for i in $(seq -w 1 5000); do
        printf 'entry: /home/user/Documents/Reports 2024/quarterly_report_number_%s_caf\303\251_reviewed_by_finance_final.pdf\n' "$i"
    done
} >"$tmp/expected5000"
size=$(stat -c %s "$tmp/gnome5000")
[ "$size" -gt $((2 * 262144)) ] || fail "the 5000-file list is only $size bytes"
start_owner --gnome "$tmp/gnome5000" --uri-list "$tmp/empty" &&
    check "5000 files by INCR ($size B), after an empty uri-list" "$tmp/expected5000"
[ "$(grep -c '^entry: ' "$tmp/actual")" = 5000 ] || fail "5000 files: not 5000 entries"

# 20,000 files, 3.66 MB in one property, as Qt programs send a large list
# (no INCR): read in pieces of 1 MiB.
printf 'file:///home/user/Documents/Projects%%202024/Quarterly%%20reports/department_of_finance_and_taxes_/report_number_%s_final_version_reviewed_and_approved_by_the_board_of_directors.pdf\n' \
    $(seq -w 1 20000) >"$tmp/list20000"
{
    printf 'type: text/uri-list\n'
    printf 'entry: /home/user/Documents/Projects 2024/Quarterly reports/department_of_finance_and_taxes_/report_number_%s_final_version_reviewed_and_approved_by_the_board_of_directors.pdf\n' \
        $(seq -w 1 20000)
} >"$tmp/expected20000"
size=$(stat -c %s "$tmp/list20000")
[ "$size" -ge 3660000 ] || fail "the 20,000-file list is only $size bytes"
if start_owner --uri-list "$tmp/list20000" --one-property; then
    check "20,000 files in one property ($size B)" "$tmp/expected20000"
    grep -qx "one property: $size bytes in 1 requests" "$tmp/owner.out" ||
        fail "20,000 files: not sent as one property: $(cat "$tmp/owner.out")"
fi

printf "unavailable: no_answer: the clipboard's owner did not answer within 1 second\n" >"$tmp/expected"
start_owner --gnome "$tmp/gnome" --never-answer && check "owner never answers" "$tmp/expected" 950 1600
start_owner --gnome "$tmp/gnome5000" --stall-after-chunks 1 && check "owner stops midway in INCR" "$tmp/expected" 950 1600

printf 'unavailable: no_file_list: \n' >"$tmp/expected"
start_owner --text "$tmp/text" && check "text only" "$tmp/expected"
# The time of the read itself, without starting a process: well under 1 ms
# here; a read that waits for anything it need not wait for is far slower.
"$probe" --time 20 20 || fail "text only: the read is slow"

stop_owner
check "no owner" "$tmp/expected"

printf 'unavailable: no_server: DISPLAY is not set\n' >"$tmp/expected"
DISPLAY= check "DISPLAY empty" "$tmp/expected"
(unset DISPLAY; check "DISPLAY unset" "$tmp/expected") || failures=$((failures + 1))

# A display number with no server behind it.
for n in $(seq 7300 7399); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
printf 'unavailable: no_server: cannot open the X display ":%s"\n' "$n" >"$tmp/expected"
DISPLAY=:$n check "unreachable display" "$tmp/expected"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
