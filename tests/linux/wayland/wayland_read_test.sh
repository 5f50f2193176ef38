#!/usr/bin/env bash
# The Wayland reader against a real headless sway (the wlroots protocol),
# with wl-copy and owners that never answer or stop midway; then against
# sockets that never answer, the tests' own compositor without data-control
# and with the standard protocol (also beside the wlroots one, and with an
# offer or an answer that never ends), and no compositor at all.
# Usage: wayland_read_test.sh PROBE OWNER BARE_COMPOSITOR WAYLAND_MODULE
set -euo pipefail
here=$(dirname "$0")
source "$here/sway_session.sh"
need_tools sway wl-copy wl-paste setpriv python3 prlimit /usr/bin/time

start_sway
bin="$SESSION_DIR/bin"
mkdir "$bin"
cp "$1" "$bin/probe"
cp "$2" "$bin/owner"
cp "$3" "$bin/bare_compositor"
cp "$4" "$bin/libtovel-wayland.so"  # beside the probe, where it looks for it
chmod 755 "$bin" "$bin"/*
out="$SESSION_DIR/out"
mkdir -m 755 "$out"
failures=0

# No client has ever set a selection: reached, but no file list.
printf 'why=no_file_list\ncause=\n' > "$out/nothing.expected"
expect_probe "no selection" "$out/nothing.expected"

# wl-copy as the owner of a list with a space, a non-ASCII name and a comment.
printf '# copied\r\nfile:///tmp/two%%20words.txt\r\nfile:///tmp/caf%%C3%%A9.txt\r\n' > "$out/list"
printf 'type=text/uri-list\n# copied\r\nfile:///tmp/two%%20words.txt\r\nfile:///tmp/caf%%C3%%A9.txt\r\n' \
    > "$out/list.expected"
chmod 644 "$out/list"
start_client wl-copy --foreground -t text/uri-list < "$out/list"
wait_for_types "${WL_COPY_URI_LIST_TYPES[@]}"
expect_probe "wl-copy text/uri-list" "$out/list.expected"
stop_owner "$CLIENT_PID"

# 5000 files (about 540 KB): many pipe reads, no limit on size.
for i in $(seq -w 1 5000); do
    printf 'file:///home/someone/Pictures/Holiday%%202026%%20at%%20the%%20lake/Day%%20one%%20%%E2%%80%%94%%20morning/photo_%s.jpeg\r\n' "$i"
done > "$out/big"
chmod 644 "$out/big"
{ printf 'type=text/uri-list\n'; cat "$out/big"; } > "$out/big.expected"
echo "  (list of 5000: $(wc -c < "$out/big") bytes)"
start_client wl-copy --foreground -t text/uri-list < "$out/big"
wait_for_types "${WL_COPY_URI_LIST_TYPES[@]}"
started=$(now_ms)
expect_probe "5000 files" "$out/big.expected"
echo "  (read in $(( $(now_ms) - started )) ms)"
stop_owner "$CLIENT_PID"

# Text only: reached, but no file-list type.
echo "just some text" > "$out/text"
chmod 644 "$out/text"
start_client wl-copy --foreground < "$out/text"
wait_for_types "${WL_COPY_TEXT_TYPES[@]}"
printf 'why=no_file_list\ncause=\n' > "$out/text.expected"
expect_probe "text only" "$out/text.expected"
stop_owner "$CLIENT_PID"

# Several types at once, as a file manager offers them, each with other
# bytes: text/uri-list is taken, wherever it is in the offer; without it,
# x-special/gnome-copied-files, then MATE's type.
printf 'file:///tmp/as%%20text.txt' > "$out/utf8"
printf 'file:///tmp/from%%20the%%20uri%%20list.txt\r\n' > "$out/urilist"
printf 'copy\nfile:///tmp/from%%20gnome.txt' > "$out/gnome"
printf 'cut\nfile:///tmp/from%%20mate.txt' > "$out/mate"
: > "$out/empty"
chmod 644 "$out/utf8" "$out/urilist" "$out/gnome" "$out/mate" "$out/empty"
printf 'type=text/uri-list\nfile:///tmp/from%%20the%%20uri%%20list.txt\r\n' > "$out/urilist.expected"
printf 'type=x-special/gnome-copied-files\ncopy\nfile:///tmp/from%%20gnome.txt' > "$out/gnome.expected"
printf 'type=x-special/mate-copied-files\ncut\nfile:///tmp/from%%20mate.txt' > "$out/mate.expected"
start_client "$bin/owner" UTF8_STRING "$out/utf8" x-special/gnome-copied-files "$out/gnome" \
    text/uri-list "$out/urilist" > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of three types"
expect_probe "three types: the uri list first" "$out/urilist.expected"
stop_owner "$CLIENT_PID"
start_client "$bin/owner" UTF8_STRING "$out/utf8" text/plain "$out/utf8" text/uri-list "$out/urilist" \
    > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of text and a uri list"
expect_probe "text and a uri list: the uri list" "$out/urilist.expected"
stop_owner "$CLIENT_PID"
# Caja's offer, MATE's type in GNOME's format, beside GNOME's.
start_client "$bin/owner" x-special/mate-copied-files "$out/mate" x-special/gnome-copied-files "$out/gnome" \
    > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of MATE's and GNOME's types"
expect_probe "mate- and gnome-copied-files: gnome" "$out/gnome.expected"
stop_owner "$CLIENT_PID"
start_client "$bin/owner" UTF8_STRING "$out/utf8" x-special/mate-copied-files "$out/mate" > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of MATE's type"
expect_probe "mate-copied-files alone" "$out/mate.expected"
stop_owner "$CLIENT_PID"
# An owner with nothing in the uri list (as PCManFM has in GNOME's type of
# a cut list): the next type is asked; empty too, the empty list stands.
start_client "$bin/owner" text/uri-list "$out/empty" x-special/gnome-copied-files "$out/gnome" \
    > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of an empty uri list"
expect_probe "an empty uri list passed over for gnome-copied-files" "$out/gnome.expected"
stop_owner "$CLIENT_PID"
start_client "$bin/owner" text/uri-list "$out/empty" x-special/mate-copied-files "$out/empty" \
    > "$out/owner.ready"
wait_ready "$out/owner.ready" "the owner of empty lists"
printf 'type=text/uri-list\n' > "$out/empties.expected"
expect_probe "every list empty: the uri list's stands" "$out/empties.expected"
stop_owner "$CLIENT_PID"

# An owner that offers text/uri-list and never writes nor closes: the read
# ends after the bound (1 s), not at the test's timeout.
start_client "$bin/owner" --silent text/uri-list > "$out/silent.ready"
wait_ready "$out/silent.ready" "the silent owner"
printf "why=no_answer\ncause=the clipboard's owner did not answer within 1 second\n" > "$out/silent.expected"
started=$(now_ms)
expect_probe "owner that never writes" "$out/silent.expected"
took=$(( $(now_ms) - started ))
echo "  (ended after $took ms)"
if [ "$took" -lt 950 ] || [ "$took" -gt 2500 ]; then
    echo "FAIL: owner that never writes: ended after $took ms, not about 1000"
    failures=$((failures + 1))
fi
stop_owner "$CLIENT_PID"

# An owner that stops midway (64 KiB of the 5000-file list, then nothing):
# each read has the bound, and a part is not a result.
start_client "$bin/owner" --stall text/uri-list "$out/big" > "$out/stall.ready"
wait_ready "$out/stall.ready" "the owner that stalls"
started=$(now_ms)
expect_probe "owner that stops midway" "$out/silent.expected"
took=$(( $(now_ms) - started ))
echo "  (ended after $took ms)"
if [ "$took" -lt 950 ] || [ "$took" -gt 2500 ]; then
    echo "FAIL: owner that stops midway: ended after $took ms, not about 1000"
    failures=$((failures + 1))
fi
stop_owner "$CLIENT_PID"

# The cases below need no sway: they run as root in a folder of their own.
alone=$(mktemp -d)
trap 'stop_sway; kill ${listener_pid:-} ${closing_pid:-} ${full_pid:-} ${bare_pid:-} ${ext_pid:-} ${types_pid:-} \
    ${endless_pid:-} 2>/dev/null || true; rm -rf "$alone"' EXIT
chmod 700 "$alone"

# Runs the probe with the given environment (no compositor of sway's);
# compares its output with the file $2.
expect_alone_file() {
    local name=$1 expected=$2 status=0
    shift 2
    "${ALONE_WRAP[@]}" env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$alone" "$@" "$bin/probe" \
        > "$out/got" 2>"$out/err" || status=$?
    if cmp -s "$expected" "$out/got" && [ ! -s "$out/err" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name (status $status)"
        echo "  expected: $(head -c 200 "$expected")"
        echo "  got:      $(head -c 200 "$out/got")"
        echo "  stderr:   $(head -c 300 "$out/err")"
        echo "  sizes: expected $(wc -c < "$expected"), got $(wc -c < "$out/got");" \
            "first difference: $(cmp "$expected" "$out/got" 2>&1 | head -n 1)"
        failures=$((failures + 1))
    fi
}
ALONE_WRAP=()
# The same with the expected output as text, a line feed added.
expect_alone() {
    local name=$1
    printf '%s\n' "$2" > "$out/alone.expected"
    shift 2
    expect_alone_file "$name" "$out/alone.expected" "$@"
}
# expect_alone, under a memory limit, for a server that would hold the
# reader: it must end within MIN_MS..MAX_MS with a peak RSS under 256 MiB
# (and is killed after 20 s).
# Usage: bounded NAME EXPECTED MIN_MS MAX_MS ENV...
bounded() {
    local name=$1 expected=$2 min_ms=$3 max_ms=$4 started took rss
    shift 4
    ALONE_WRAP=(timeout -s KILL 20 /usr/bin/time -f %M -o "$out/rss" prlimit --as=$((512 << 20)))
    started=$(now_ms)
    expect_alone "$name" "$expected" "$@"
    took=$(( $(now_ms) - started ))
    ALONE_WRAP=()
    rss=$(tail -n 1 "$out/rss")
    echo "  (ended after $took ms, peak RSS $rss KiB)"
    if [ "$took" -lt "$min_ms" ] || [ "$took" -gt "$max_ms" ]; then
        echo "FAIL: $name: ended after $took ms, not within $min_ms..$max_ms"
        failures=$((failures + 1))
    fi
    if ! [ "$rss" -lt $((256 * 1024)) ] 2>/dev/null; then
        echo "FAIL: $name: peak RSS $rss KiB, not under 256 MiB"
        failures=$((failures + 1))
    fi
}

expect_alone "WAYLAND_DISPLAY unset" $'why=no_server\ncause=WAYLAND_DISPLAY is not set'
expect_alone "WAYLAND_DISPLAY empty" $'why=no_server\ncause=WAYLAND_DISPLAY is not set' WAYLAND_DISPLAY=
expect_alone "no compositor behind the name" \
    $'why=no_server\ncause=cannot connect to the Wayland compositor "wayland-none"' WAYLAND_DISPLAY=wayland-none

# A socket that accepts connections and never answers.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(8)
print("ready", flush=True)
held = []
while True:
    held.append(s.accept()[0])
' "$alone/wayland-quiet" > "$out/quiet.ready" &
listener_pid=$!
wait_ready "$out/quiet.ready" "the socket that never answers"
bounded "a socket that never answers" \
    $'why=no_server\ncause=the Wayland compositor "wayland-quiet" did not answer within 1 second' 950 2500 \
    WAYLAND_DISPLAY=wayland-quiet

# A socket whose queue of connections is full (a listener that never
# accepts): a plain connect would wait there for ever.
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(0)
held = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
held.setblocking(False)
held.connect(sys.argv[1])  # the one connection the queue holds
print("ready", flush=True)
while True:
    time.sleep(60)
' "$alone/wayland-full" > "$out/full.ready" &
full_pid=$!
wait_ready "$out/full.ready" "the socket with a full queue"
bounded "a socket with a full queue" \
    $'why=no_server\ncause=the Wayland compositor "wayland-full" did not answer within 1 second' 950 2500 \
    WAYLAND_DISPLAY=wayland-full

# A socket that closes each connection at once.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(8)
print("ready", flush=True)
while True:
    s.accept()[0].close()
' "$alone/wayland-closing" > "$out/closing.ready" &
closing_pid=$!
wait_ready "$out/closing.ready" "the socket that closes at once"
expect_alone "a socket that closes at once" \
    $'why=no_server\ncause=cannot connect to the Wayland compositor "wayland-closing"' WAYLAND_DISPLAY=wayland-closing

# A server with a seat and no data-control: X11 is asked, and the cause is
# kept for the line that names both.
env -i XDG_RUNTIME_DIR="$alone" WAYLAND_DISPLAY=wayland-bare "$bin/bare_compositor" > "$out/bare.ready" &
bare_pid=$!
wait_ready "$out/bare.ready" "the compositor without data-control"
expect_alone "a compositor without data-control" \
    $'why=no_data_control\ncause=the Wayland compositor offers no data-control protocol' WAYLAND_DISPLAY=wayland-bare

# The standard protocol, served by the tests' own compositor with a
# clipboard of three types: the uri list is taken. Where the wlroots
# manager is announced too (before or after it), the standard one is bound:
# this compositor ends a client that binds the other.
for wlr in "" --wlr-before --wlr-after; do
    env -i XDG_RUNTIME_DIR="$alone" WAYLAND_DISPLAY=wayland-ext "$bin/bare_compositor" $wlr \
        text/plain "$out/utf8" x-special/gnome-copied-files "$out/gnome" text/uri-list "$out/urilist" \
        > "$out/ext.ready" &
    ext_pid=$!
    wait_ready "$out/ext.ready" "the compositor of the standard protocol"
    expect_alone_file "standard data-control ${wlr:-alone}" "$out/urilist.expected" WAYLAND_DISPLAY=wayland-ext
    # WAYLAND_DISPLAY may name the socket by its path, anywhere.
    [ -n "$wlr" ] || expect_alone_file "standard data-control, WAYLAND_DISPLAY a path" "$out/urilist.expected" \
        WAYLAND_DISPLAY="$alone/wayland-ext" XDG_RUNTIME_DIR=/nonexistent
    kill "$ext_pid"
    wait "$ext_pid" 2>/dev/null || true
    rm -f "$alone/wayland-ext" "$alone/wayland-ext.lock"
done

# The standard protocol's bounds: a clipboard whose offer announces types
# for ever (the compositor never gets to answering the round trip), and one
# whose answer never ends.
env -i XDG_RUNTIME_DIR="$alone" WAYLAND_DISPLAY=wayland-types "$bin/bare_compositor" --endless-types \
    > "$out/types.ready" &
types_pid=$!
wait_ready "$out/types.ready" "the compositor of endless types"
bounded "an offer of endless types" \
    $'why=no_answer\ncause=the Wayland compositor "wayland-types" did not answer within 1 second' 950 2500 \
    WAYLAND_DISPLAY=wayland-types
env -i XDG_RUNTIME_DIR="$alone" WAYLAND_DISPLAY=wayland-endless "$bin/bare_compositor" --endless-data \
    text/uri-list > "$out/endless.ready" &
endless_pid=$!
wait_ready "$out/endless.ready" "the compositor of an endless answer"
bounded "an endless answer" $'why=no_answer\ncause=the clipboard\'s owner sent more than 64 MiB' 0 10500 \
    WAYLAND_DISPLAY=wayland-endless

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
