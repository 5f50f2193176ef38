#!/usr/bin/env bash
# The real tovel on GNOME's compositor (mutter, headless), which offers no
# data-control protocol: with WAYLAND_DISPLAY alone, and with DISPLAY on its
# Xwayland too, one cause line names both; nothing is created. A list that
# an X owner puts on Xwayland's clipboard is copied, with no cause line.
# Usage: wayland_mutter_test.sh TOVEL WAYLAND_MODULE
set -euo pipefail
here=$(dirname "$0")
source "$here/sway_session.sh"
need_tools mutter dbus-run-session Xwayland xclip setpriv

RUN_PID=
MUTTER_PID=
stop_mutter() {
    local pid i
    for pid in "${CLIENT_PIDS[@]}"; do
        stop_client "$pid"
    done
    CLIENT_PIDS=()
    if [ -n "$MUTTER_PID" ]; then
        kill "$MUTTER_PID" 2>/dev/null || true
        for i in $(seq 40); do
            kill -0 "$MUTTER_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$MUTTER_PID" 2>/dev/null || true
    fi
    # dbus-run-session ends its bus once mutter has ended.
    [ -z "$RUN_PID" ] || wait "$RUN_PID" 2>/dev/null || true
    [ -n "$SESSION_DIR" ] && rm -rf "$SESSION_DIR"
    SESSION_DIR=
}
trap stop_mutter EXIT

SESSION_DIR=$(mktemp -d)
chmod 755 "$SESSION_DIR"
mkdir -m 700 "$SESSION_DIR/runtime" "$SESSION_DIR/home"
chown $SESSION_UID:$SESSION_GID "$SESSION_DIR/runtime" "$SESSION_DIR/home"
# mutter needs a session bus; the shell tells mutter's own pid.
env -i PATH=/usr/bin:/bin HOME="$SESSION_DIR/home" XDG_RUNTIME_DIR="$SESSION_DIR/runtime" \
    setpriv --reuid=$SESSION_UID --regid=$SESSION_GID --clear-groups \
    dbus-run-session -- sh -c 'echo $$ > "$0"; exec mutter --headless --wayland --virtual-monitor 1280x800' \
    "$SESSION_DIR/home/mutter.pid" > "$SESSION_DIR/mutter.log" 2>&1 &
RUN_PID=$!

# Its Wayland socket, and the X display of the Xwayland it starts.
for i in $(seq 201); do
    if [ "$i" -gt 200 ]; then
        cat "$SESSION_DIR/mutter.log" >&2
        fail "mutter did not start within 10 s"
    fi
    kill -0 "$RUN_PID" 2>/dev/null || { cat "$SESSION_DIR/mutter.log" >&2; fail "mutter ended at start"; }
    MUTTER_PID=$(cat "$SESSION_DIR/home/mutter.pid" 2>/dev/null || true)
    x_display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\),.*/\1/p' "$SESSION_DIR/mutter.log")
    [ -n "$MUTTER_PID" ] && [ -S "$SESSION_DIR/runtime/wayland-0" ] && [ -n "$x_display" ] && break
    sleep 0.05
done
WAYLAND_NAME=wayland-0
xauthority=$(ls "$SESSION_DIR"/runtime/.mutter-Xwaylandauth.* 2>/dev/null | head -n 1)
[ -n "$xauthority" ] || fail "mutter made no Xauthority file for its Xwayland"
echo "  (mutter $MUTTER_PID: $WAYLAND_NAME, Xwayland on $x_display)"

bin="$SESSION_DIR/bin"
out="$SESSION_DIR/out"
src="$SESSION_DIR/source files"
work="$SESSION_DIR/work"
mkdir -m 755 "$bin" "$out" "$src" "$work"
cp "$1" "$bin/tovel"
cp "$2" "$bin/libtovel-wayland.so"  # beside the program, where it looks for it
chmod 755 "$bin"/*
chown $SESSION_UID:$SESSION_GID "$work"
failures=0

banner() {
    printf 'Tovel - Clipboard File Copier\n'
    printf -- '---------------------------------------------------------------------------\n\n'
    printf 'Checking clipboard for files...\n'
}

# expect NAME STDOUT_FILE STDERR_TEXT: runs tovel in $work as mutter's user,
# with the session's variables; status 0 and both streams byte for byte.
expect() {
    local name=$1 status=0
    (cd "$work" && as_session_user "$bin/tovel" < /dev/null > "$out/out" 2> "$out/err") || status=$?
    printf '%s' "$3" > "$out/err.expected"
    if [ "$status" -eq 0 ] && cmp -s "$2" "$out/out" && cmp -s "$out/err.expected" "$out/err"; then
        echo "ok: $name"
    else
        echo "FAIL: $name (status $status)"
        sed 's/^/  out: /' "$out/out"
        sed 's/^/  err: /' "$out/err"
        failures=$((failures + 1))
    fi
}
{
    banner
    printf "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n"
} > "$out/none.expected"

SESSION_DISPLAY=
expect "WAYLAND_DISPLAY alone" "$out/none.expected" \
    $'Cannot read the clipboard: the Wayland compositor offers no data-control protocol; DISPLAY is not set\n'

SESSION_DISPLAY=$x_display
SESSION_XAUTHORITY=$xauthority
expect "DISPLAY on its Xwayland, no file list" "$out/none.expected" \
    "Cannot read the clipboard: the Wayland compositor offers no data-control protocol; the X display \"$x_display\" holds no file list"$'\n'
if [ -n "$(ls -A "$work")" ]; then
    echo "FAIL: the folder is not empty: $(ls -A "$work")"
    failures=$((failures + 1))
fi

# An X owner on mutter's Xwayland: X11 serves, nothing is said about Wayland.
printf 'from X\n' > "$src/from x.txt"
chmod 644 "$src/from x.txt"
printf 'file://%s/from%%20x.txt\r\n' "${src// /%20}" > "$out/list"
chmod 644 "$out/list"
start_client xclip -quiet -selection clipboard -t text/uri-list -i "$out/list" 2> "$out/xclip.err"
for i in $(seq 101); do
    [ "$i" -le 100 ] || fail "xclip did not take Xwayland's CLIPBOARD within 5 s"
    as_session_user xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx text/uri-list && break
    sleep 0.05
done
{
    banner
    printf 'Found 1 file(s) in clipboard:\n  - %s/from x.txt\n\nCopying to: %s\n' "$src" "$work"
    printf '\342\234\223 Copied: from x.txt\n'
} > "$out/copied.expected"
expect "a list on Xwayland" "$out/copied.expected" ""
if ! cmp -s "$src/from x.txt" "$work/from x.txt"; then
    echo "FAIL: the copy of 'from x.txt' differs or is missing"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
