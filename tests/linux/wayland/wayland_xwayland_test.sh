#!/usr/bin/env bash
# The Wayland reader sees an X owner's selection through sway's Xwayland,
# with every type the owner offers, once an X window has been mapped.
# Usage: wayland_xwayland_test.sh PROBE MAPPED_WINDOW X11_OWNER WAYLAND_MODULE
set -euo pipefail
here=$(dirname "$0")
source "$here/sway_session.sh"
need_tools sway Xwayland wl-paste xclip setpriv
[ -n "${3:-}" ] && [ -x "$3" ] || fail "the project's X11 owner program (x11_owner) is not built"

start_sway xwayland
bin="$SESSION_DIR/bin"
mkdir "$bin"
cp "$1" "$bin/probe"
cp "$2" "$bin/mapped_window"
cp "$3" "$bin/x11_owner"
cp "$4" "$bin/libtovel-wayland.so"  # beside the probe, where it looks for it
chmod 755 "$bin" "$bin"/*
out="$SESSION_DIR/out"
mkdir -m 755 "$out"
failures=0

# sway gives the programs it starts the display of its Xwayland.
for i in $(seq 200); do
    [ -s "$SESSION_DIR/home/display" ] && break
    sleep 0.05
done
SESSION_DISPLAY=$(cat "$SESSION_DIR/home/display" 2>/dev/null || true)
[ -n "$SESSION_DISPLAY" ] || { cat "$SESSION_DIR/sway.log" >&2; fail "sway started no Xwayland"; }
echo "  (Xwayland on $SESSION_DISPLAY)"

start_client "$bin/mapped_window" > "$out/window.ready"
wait_ready "$out/window.ready" "the X window"

# xclip owns CLIPBOARD on the X side with one type.
printf 'file:///tmp/over%%20the%%20bridge.txt\r\n' > "$out/list"
chmod 644 "$out/list"
start_client xclip -quiet -selection clipboard -t text/uri-list -i "$out/list" 2>"$out/xclip.err"
wait_for_types text/uri-list
printf 'type=text/uri-list\nfile:///tmp/over%%20the%%20bridge.txt\r\n' > "$out/list.expected"
expect_probe "xclip on Xwayland, seen through data-control" "$out/list.expected"
stop_client "$CLIENT_PID"

# The project's X owner offers what a file manager offers, each type with
# its own bytes: the Wayland side sees every type, and the reader takes
# text/uri-list.
printf 'file:///tmp/as%%20text.txt' > "$out/text"
printf 'file:///tmp/from%%20the%%20uri%%20list.txt\r\n' > "$out/urilist"
printf 'copy\nfile:///tmp/from%%20gnome.txt' > "$out/gnome"
chmod 644 "$out/text" "$out/urilist" "$out/gnome"
# (Each owner here offers a set of types of its own, so that waiting for
# the set tells the new owner from the one before.)
start_client "$bin/x11_owner" --gnome "$out/gnome" --uri-list "$out/urilist" --text "$out/text" \
    > "$out/owner.ready"
wait_ready "$out/owner.ready" "the X11 owner"
wait_for_types x-special/gnome-copied-files text/uri-list "text/plain;charset=utf-8"
# (Xwayland names UTF8_STRING text/plain;charset=utf-8 on the Wayland side.)
as_session_user wl-paste -l | sort > "$out/types"
printf 'text/plain;charset=utf-8\ntext/uri-list\nx-special/gnome-copied-files\n' > "$out/types.expected"
if cmp -s "$out/types.expected" "$out/types"; then
    echo "ok: the Wayland side sees every type"
else
    echo "FAIL: the Wayland side sees: $(tr '\n' ' ' < "$out/types")"
    failures=$((failures + 1))
fi
printf 'type=text/uri-list\nfile:///tmp/from%%20the%%20uri%%20list.txt\r\n' > "$out/urilist.expected"
expect_probe "X owner of three types: the uri list" "$out/urilist.expected"
stop_client "$CLIENT_PID"

# 5000 files from the X side, in one piece. (Sway 1.7's bridge loses the
# tail of an INCR transfer from X when the machine is busy: with 16 busy
# CPUs, wl-paste got 262144 or 524288 of 560000 bytes in 6 reads of 15,
# while xclip on the X side got them all. INCR itself is the X11 reader's
# test.)
for i in $(seq -w 1 5000); do
    printf 'file:///home/someone/Pictures/Holiday%%202026%%20at%%20the%%20lake/Day%%20one%%20%%E2%%80%%94%%20morning/photo_%s.jpeg\r\n' "$i"
done > "$out/big"
chmod 644 "$out/big"
{ printf 'type=text/uri-list\n'; cat "$out/big"; } > "$out/big.expected"
start_client "$bin/x11_owner" --chunk 4194304 --uri-list "$out/big" --text "$out/text" > "$out/owner.ready"
wait_ready "$out/owner.ready" "the X11 owner of 5000 files"
wait_for_types text/uri-list "text/plain;charset=utf-8"
started=$(now_ms)
expect_probe "X owner of 5000 files" "$out/big.expected"
echo "  (read in $(( $(now_ms) - started )) ms)"
stop_client "$CLIENT_PID"

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
