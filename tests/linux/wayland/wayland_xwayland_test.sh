#!/usr/bin/env bash
# The Wayland reader sees an X owner's selection through sway's Xwayland,
# with every type the owner offers, once an X window has been mapped.
# Usage: wayland_xwayland_test.sh PROBE MAPPED_WINDOW
set -euo pipefail
here=$(dirname "$0")
source "$here/sway_session.sh"
need_tools sway Xwayland wl-paste xclip setpriv

start_sway xwayland
bin="$SESSION_DIR/bin"
mkdir "$bin"
cp "$1" "$bin/probe"
cp "$2" "$bin/mapped_window"
chmod 755 "$bin" "$bin"/*
out="$SESSION_DIR/out"
mkdir -m 755 "$out"
failures=0

wait_ready() {
    local i
    for i in $(seq 200); do
        grep -qx ready "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "$2 did not get ready"
}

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

expect_probe() {
    local name=$1 expected=$2 status=0
    as_session_user "$bin/probe" > "$out/got" 2>"$out/err" || status=$?
    if cmp -s "$expected" "$out/got" && [ ! -s "$out/err" ]; then
        echo "ok: $name"
    else
        echo "FAIL: $name (status $status)"
        echo "  expected: $(head -c 200 "$expected" | od -c | head -n 4)"
        echo "  got:      $(head -c 200 "$out/got" | od -c | head -n 4)"
        echo "  stderr:   $(head -c 300 "$out/err")"
        failures=$((failures + 1))
    fi
}

# xclip owns CLIPBOARD on the X side with one type.
printf 'file:///tmp/over%%20the%%20bridge.txt\r\n' > "$out/list"
chmod 644 "$out/list"
start_client xclip -quiet -selection clipboard -t text/uri-list -i "$out/list" 2>"$out/xclip.err"
wait_for_type text/uri-list
printf 'type=text/uri-list\nfile:///tmp/over%%20the%%20bridge.txt\r\n' > "$out/list.expected"
expect_probe "xclip on Xwayland, seen through data-control" "$out/list.expected"
stop_client "$CLIENT_PID"

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
