#!/usr/bin/env bash
# The real tovel in a real terminal: tmux runs it in a pane, with a file on
# the clipboard whose name would set the terminal's title and clear its
# screen. The pane's title and what its screen showed before the run must
# stay as they were, and the name shows with its escapes.
#
# Usage: terminal_test.sh <tovel>
# Fails (never skips) when tmux, Xvfb or xclip is missing.
set -euo pipefail
tovel=$(realpath "$1")
# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

missing=()
for tool in tmux Xvfb xclip; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "FAILED: not installed: ${missing[*]} (scripts/lib/setup.sh installs them)"
    exit 1
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8
tmp=$(realpath "$(mktemp -d)")
socket=tovel-terminal-test-$$
xvfb_pid= xclip_pid=
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

if ! start_xvfb "$tmp"; then
    echo "FAILED: Xvfb did not start"
    exit 1
fi

mkdir "$tmp/src" "$tmp/work"
name=$'x\e]0;PWNED\a\e[2J'
printf 'the file' >"$tmp/src/$name"
# As a file manager writes it: the controls percent-encoded.
printf 'file://%s/src/x%%1B%%5D0%%3BPWNED%%07%%1B%%5B2J\r\n' "$tmp" |
    DISPLAY=$xvfb_display xclip -selection clipboard -t text/uri-list -quiet >/dev/null 2>&1 &
xclip_pid=$!
for _ in $(seq 100); do
    DISPLAY=$xvfb_display xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && break
    sleep 0.05
done

# The pane waits for its title to be set before it starts the program; if
# it cannot wait, it never starts it, and the test fails.
tmux -L "$socket" -f /dev/null new-session -d -s run -x 200 -y 50 -c "$tmp/work" \
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen DISPLAY="$xvfb_display" \
    TMUX_TMPDIR="${TMUX_TMPDIR:-}" TMUX_SOCKET="$socket" TOVEL="$tovel" bash -c \
    'tmux -L "$TMUX_SOCKET" wait-for start || exit; echo "before the run"; "$TOVEL"; echo "[status $?]"; sleep 600'
tmux -L "$socket" select-pane -t run -T "title before the run"
tmux -L "$socket" wait-for -S start

pane=
for _ in $(seq 100); do
    pane=$(tmux -L "$socket" capture-pane -p -t run 2>&1) || true
    [[ $pane == *"[status "* ]] && break
    sleep 0.1
done
title=$(tmux -L "$socket" display-message -p -t run '#{pane_title}' 2>&1) || true
# The screen as it stands, without its empty rows at the end.
pane=$(printf '%s\n' "$pane" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')

shown='x\u{1b}]0;PWNED\u{7}\u{1b}[2J'
expected=$(printf '%s\n' \
    "before the run" \
    "Tovel - Clipboard File Copier" \
    "---------------------------------------------------------------------------" \
    "" \
    "Checking clipboard for files..." \
    "Found 1 file(s) in clipboard:" \
    "  - $tmp/src/$shown" \
    "" \
    "Copying to: $tmp/work" \
    "✓ Copied: $shown" \
    "[status 0]")

failed=0
if [ "$title" != "title before the run" ]; then
    echo "FAILED: the pane's title became '$title'"
    failed=1
fi
if [ "$pane" != "$expected" ]; then
    echo "FAILED: the screen shows something else"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$pane") || true
    failed=1
fi
if ! cmp -s "$tmp/src/$name" "$tmp/work/$name"; then
    echo "FAILED: the file was not copied under its own name: $(ls -b "$tmp/work")"
    failed=1
fi
[ "$failed" -eq 0 ] && echo "terminal test passed: title and screen as they were"
exit "$failed"
