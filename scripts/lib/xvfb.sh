# Sourced by the demo and the tests that need an X server of their own.
#
# start_xvfb DIR: starts Xvfb on a display it picks itself, with its log and
# display number in DIR, and sets xvfb_pid at once and xvfb_display (":N")
# once it is ready. The server never resets when its last client leaves:
# an owner that starts just then would be turned away. Fails, with the log
# on standard error, when it is not ready within 10 s; the caller stops it.
start_xvfb() {
    local dir=$1 _
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 640x480x24 \
        3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$dir/xvfb.display" ] && break
        sleep 0.1
    done
    if [ ! -s "$dir/xvfb.display" ]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/xvfb.log" >&2
        return 1
    fi
    xvfb_display=:$(cat "$dir/xvfb.display")
}
