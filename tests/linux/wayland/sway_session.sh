# Sourced by the Wayland system tests: a headless sway of the test's own, run
# as an unprivileged user (sway refuses to run as root), and helpers to run
# clients beside it as the same user.
#
#   need_tools sway wl-copy ...   fail, naming the tool, when one is missing
#   start_sway [xwayland]         start it; sets SESSION_DIR, WAYLAND_NAME
#   as_session_user CMD...        run CMD as sway's user, in sway's session
#   start_client CMD...           the same in the background; CLIENT_PID is its pid
#   stop_client PID               stop one client that start_client started
#   stop_owner PID                the same for the selection's owner, and wait
#                                 until the selection is empty
#   wait_for_types TYPE...        wait until the selection offers just these
#   stop_sway_only                stop the sway this script started, keep SESSION_DIR
#   stop_sway                     stop the clients and the sway this script
#                                 started, and nothing else (start_sway sets
#                                 it as the EXIT trap)
#
# SESSION_DIR is a fresh temporary folder that the user can read; copy the
# programs and files the clients need into it.

SESSION_UID=65534
SESSION_GID=65534
SWAY_PID=
CLIENT_PIDS=()
CLIENT_PID=
SESSION_DIR=
WAYLAND_NAME=

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/lib/setup.sh installs it)"
    done
}

# The command line that runs a program as sway's user, in sway's session.
session_command() {
    SESSION_COMMAND=(env -i PATH=/usr/bin:/bin HOME="$SESSION_DIR/home" XDG_RUNTIME_DIR="$SESSION_DIR/runtime"
        WAYLAND_DISPLAY="$WAYLAND_NAME" ${SESSION_DISPLAY:+DISPLAY="$SESSION_DISPLAY"}
        ${SESSION_XAUTHORITY:+XAUTHORITY="$SESSION_XAUTHORITY"}
        setpriv --reuid=$SESSION_UID --regid=$SESSION_GID --clear-groups)
}

as_session_user() {
    session_command
    "${SESSION_COMMAND[@]}" "$@"
}

start_client() {
    session_command
    # A simple command, so that $! is the client itself (env and setpriv
    # exec it), not a subshell; and without job control a background
    # command's standard input would be /dev/null: keep the caller's.
    "${SESSION_COMMAND[@]}" "$@" <&0 &
    CLIENT_PID=$!
    CLIENT_PIDS+=("$CLIENT_PID")
}

stop_client() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

stop_sway() {
    local pid
    for pid in "${CLIENT_PIDS[@]}"; do
        stop_client "$pid"
    done
    CLIENT_PIDS=()
    stop_sway_only
    [ -n "$SESSION_DIR" ] && rm -rf "$SESSION_DIR"
    SESSION_DIR=
}

# Stops sway and keeps SESSION_DIR.
stop_sway_only() {
    if [ -n "$SWAY_PID" ]; then
        # A sway that is still starting up does not act on SIGTERM yet.
        kill "$SWAY_PID" 2>/dev/null || true
        local i
        for i in $(seq 40); do
            kill -0 "$SWAY_PID" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$SWAY_PID" 2>/dev/null || true
        wait "$SWAY_PID" 2>/dev/null || true
        SWAY_PID=
    fi
}

start_sway() {
    need_tools sway setpriv
    trap stop_sway EXIT
    SESSION_DIR=$(mktemp -d)
    chmod 755 "$SESSION_DIR"
    mkdir -m 700 "$SESSION_DIR/runtime" "$SESSION_DIR/home"
    chown $SESSION_UID:$SESSION_GID "$SESSION_DIR/runtime" "$SESSION_DIR/home"
    {
        echo "output HEADLESS-1 resolution 800x600"
        # Without Xwayland sway would still reserve an X display number.
        [ "${1:-}" = xwayland ] || echo "xwayland disable"
        if [ "${1:-}" = xwayland ]; then
            echo "xwayland force"
            # Tells the test which X display Xwayland took.
            echo "exec sh -c 'echo \$DISPLAY > \$HOME/display.tmp && mv \$HOME/display.tmp \$HOME/display'"
        fi
    } > "$SESSION_DIR/config"
    chmod 644 "$SESSION_DIR/config"

    env -i PATH=/usr/bin:/bin HOME="$SESSION_DIR/home" XDG_RUNTIME_DIR="$SESSION_DIR/runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        setpriv --reuid=$SESSION_UID --regid=$SESSION_GID --clear-groups \
        sway -c "$SESSION_DIR/config" > "$SESSION_DIR/sway.log" 2>&1 &
    SWAY_PID=$!

    local socket i
    for i in $(seq 100); do
        for socket in "$SESSION_DIR"/runtime/wayland-*; do
            [ -S "$socket" ] && WAYLAND_NAME=$(basename "$socket") && return 0
        done
        kill -0 "$SWAY_PID" 2>/dev/null || { cat "$SESSION_DIR/sway.log" >&2; fail "sway ended at start"; }
        sleep 0.05
    done
    cat "$SESSION_DIR/sway.log" >&2
    fail "sway made no socket within 5 s"
}

# Waits (up to 5 s) until the selection offers exactly the given types (in
# any order): a type alone could still be the previous owner's.
wait_for_types() {
    local i want got
    want=$( [ $# -eq 0 ] || printf '%s\n' "$@" | sort)
    for i in $(seq 100); do
        got=$(as_session_user wl-paste -l 2>/dev/null | sort || true)
        [ "$got" = "$want" ] && return 0
        sleep 0.05
    done
    fail "the selection never offered just: $*; it offers: $(echo $got)"
}
# Stops a Wayland client that owns the selection, and waits until the
# compositor has let the selection go, so that the next owner is not
# mistaken for it. (A selection bridged from X stays when its X owner goes.)
stop_owner() {
    stop_client "$1"
    wait_for_types
}

# What wl-copy offers for text, and for -t text/uri-list (the text types too).
WL_COPY_TEXT_TYPES=(text/plain "text/plain;charset=utf-8" TEXT STRING UTF8_STRING)
WL_COPY_URI_LIST_TYPES=(text/uri-list "${WL_COPY_TEXT_TYPES[@]}")

# Milliseconds since the epoch.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# For the tests that run a probe in the session: $bin holds the programs,
# $out the files they write, and $failures counts the cases that failed.

# Waits (up to 10 s) for a client's "ready" line in the file $1.
wait_ready() {
    local i
    for i in $(seq 200); do
        grep -qx ready "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "$2 did not get ready"
}

# Runs the probe in sway's session; compares its output with the file $2.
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
        echo "  sizes: expected $(wc -c < "$expected"), got $(wc -c < "$out/got");" \
            "first difference: $(cmp "$expected" "$out/got" 2>&1 | head -n 1)"
        failures=$((failures + 1))
    fi
}
