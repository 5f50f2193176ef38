#!/usr/bin/env bash
# The progress line of a long copy, in a real terminal: tmux runs tovel in a
# pane on a list of a small file and a 3 GiB one. The large one is served by
# a file system of the test's own (slow_file) at 1 GiB/s, so that its copy
# takes 3 s however much memory caches, and no disk holds it. Midway the pane
# shows one status line below the report lines, cut to the pane's width; at
# the end the screen holds exactly the lines of a run without it; and a run
# with both streams redirected gives exactly those bytes, with standard
# error asked once whether it is a terminal and never for its width.
#
# Usage: progress_test.sh <tovel> <slow_file> <scratch folder on a disk>
# Needs root: it runs in a mount namespace of its own. Fails (never skips)
# when tmux, Xvfb, xclip, strace or unshare is missing.
set -euo pipefail

if [ -z "${TOVEL_PROGRESS_NAMESPACE:-}" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "FAILED: needs root, for a FUSE mount in a mount namespace of its own"
        exit 1
    fi
    if ! command -v unshare >/dev/null; then
        echo "FAILED: unshare is not installed"
        exit 1
    fi
    # The mount is seen only here, and goes with the namespace.
    exec env TOVEL_PROGRESS_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi

tovel=$(realpath "$1")
slow_file=$(realpath "$2")
mkdir -p "$3"
scratch_root=$(realpath "$3")
# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

missing=()
for tool in tmux Xvfb xclip strace; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
    echo "FAILED: not installed: ${missing[*]} (scripts/lib/setup.sh installs them)"
    exit 1
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8
tmp=$(realpath "$(mktemp -d)")
# The copies go to the disk: gigabytes are written.
scratch=$(mktemp -d "$scratch_root/progress-XXXXXX")
socket=tovel-progress-test-$$
xvfb_pid= xclip_pid= slow_pid=
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    local mounted=0
    if [ -n "$slow_pid" ]; then
        umount "$tmp/slow" 2>/dev/null || true
        kill "$slow_pid" 2>/dev/null || true
        mountpoint -q "$tmp/slow" && mounted=1
    fi
    wait 2>/dev/null || true
    rm -rf "$scratch"
    # Never remove a folder that may still hold a mount.
    if [ "$mounted" -eq 0 ]; then rm -rf "$tmp"; else echo "left $tmp: $tmp/slow is still mounted"; fi
}
trap cleanup EXIT

if ! start_xvfb "$tmp"; then
    echo "FAILED: Xvfb did not start"
    exit 1
fi

size=$((3 << 30))
name="disk image made by the progress test.iso"  # 40 columns
mkdir "$tmp/src" "$tmp/slow" "$scratch/work"
printf 'notes' >"$tmp/src/notes.txt"
"$slow_file" "$tmp/slow" "$name" "$size" $((1 << 30)) >"$tmp/slow.out" 2>&1 &
slow_pid=$!
for _ in $(seq 100); do
    grep -qx ready "$tmp/slow.out" 2>/dev/null && break
    sleep 0.05
done
if [ "$(stat -c %s "$tmp/slow/$name" 2>/dev/null)" != "$size" ]; then
    echo "FAILED: the slow file system did not come up: $(cat "$tmp/slow.out")"
    exit 1
fi

printf 'file://%s/src/notes.txt\r\nfile://%s/slow/disk%%20image%%20made%%20by%%20the%%20progress%%20test.iso\r\n' \
    "$tmp" "$tmp" | DISPLAY=$xvfb_display xclip -selection clipboard -t text/uri-list -quiet >/dev/null 2>&1 &
xclip_pid=$!
for _ in $(seq 100); do
    DISPLAY=$xvfb_display xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && break
    sleep 0.05
done

expected=$(printf '%s\n' \
    "Tovel - Clipboard File Copier" \
    "---------------------------------------------------------------------------" \
    "" \
    "Checking clipboard for files..." \
    "Found 2 file(s) in clipboard:" \
    "  - $tmp/src/notes.txt" \
    "  - $tmp/slow/$name" \
    "" \
    "Copying to: $scratch/work" \
    "✓ Copied: notes.txt" \
    "✓ Copied: $name")

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# --- in a pane 72 columns wide ---------------------------------------------
columns=72
tmux -L "$socket" -f /dev/null new-session -d -s run -x "$columns" -y 50 -c "$scratch/work" \
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen DISPLAY="$xvfb_display" \
    TMUX_TMPDIR="${TMUX_TMPDIR:-}" TMUX_SOCKET="$socket" TOVEL="$tovel" bash -c \
    'tmux -L "$TMUX_SOCKET" wait-for start || exit; "$TOVEL"; echo "[status $?]"; sleep 600'
tmux -L "$socket" wait-for -S start

# The screen's rows, wrapped ones joined, without the empty rows at the end.
screen() {
    tmux -L "$socket" capture-pane -p -J -t run 2>&1 | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
midway= first_seen= line_seen=
for _ in $(seq 400); do
    pane=$(screen) || true
    now=$(date +%s.%N)
    if [ -z "$first_seen" ] && [[ $pane == *"✓ Copied: notes.txt"* ]]; then first_seen=$now; fi
    if [[ $pane == *"file 2 of 2"* ]]; then
        midway=$pane
        line_seen=$now
        break
    fi
    [[ $pane == *"[status "* ]] && break
    sleep 0.02
done
if [ -z "$midway" ]; then
    fail "no status line showed while the 3 GiB copy ran"
    printf '%s\n' "$pane"
else
    status_row=$(printf '%s\n' "$midway" | tail -n 1)
    above=$(printf '%s\n' "$midway" | head -n -1)
    echo "midway, the pane's last row: '$status_row'"
    # Every field, the name cut so that the row fills the pane but its last column.
    pattern='^disk image [a-z ]*…  [0-9.]+ [KMG]iB of 3\.0 GiB  [0-9.]+ [KMG]iB/s  0:0[0-9] left  file 2 of 2$'
    [[ $status_row =~ $pattern ]] || fail "the status line is not as expected: '$status_row'"
    [ "${#status_row}" -eq $((columns - 1)) ] ||
        fail "the status line takes ${#status_row} columns, not $((columns - 1))"
    [ "$above" = "$(printf '%s\n' "$expected" | head -n -1)" ] ||
        { fail "the rows above the status line are not the report lines"; diff <(printf '%s\n' "$expected") <(printf '%s\n' "$above") || true; }
    # Nothing for the first second of the copies (less the polls' slack).
    if [ -n "$first_seen" ] && awk -v a="$first_seen" -v b="$line_seen" 'BEGIN { exit !(b - a < 0.5) }'; then
        fail "the status line came $(awk -v a="$first_seen" -v b="$line_seen" 'BEGIN { print b - a }') s after the first report line"
    fi
fi

pane=
for _ in $(seq 300); do
    pane=$(screen) || true
    [[ $pane == *"[status "* ]] && break
    sleep 0.05
done
if [ "$pane" != "$(printf '%s\n' "$expected" "[status 0]")" ]; then
    fail "the final screen is not the report lines alone"
    diff <(printf '%s\n' "$expected" "[status 0]") <(printf '%s\n' "$pane") || true
fi
[ "$(stat -c %s "$scratch/work/$name" 2>/dev/null)" = "$size" ] || fail "the 3 GiB copy is not whole"
rm -f "$scratch/work/$name" "$scratch/work/notes.txt"

# --- redirected, with the same terminal type ---------------------------------
start=$(date +%s.%N)
(cd "$scratch/work" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=screen DISPLAY="$xvfb_display" \
    strace -f -qq -e trace=ioctl -o "$tmp/trace" "$tovel" >"$tmp/out" 2>"$tmp/err" </dev/null) ||
    fail "the redirected run ended with status $?"
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "the redirected run took $took s"
awk -v t="$took" 'BEGIN { exit !(t >= 2) }' || fail "the redirected copy took $took s: too short to show anything"
cmp -s "$tmp/out" <(printf '%s\n' "$expected") ||
    { fail "standard output is not the report lines"; diff <(printf '%s\n' "$expected") "$tmp/out" || true; }
[ ! -s "$tmp/err" ] || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
# Standard error asked once, as the copies began, whether it is a terminal;
# nothing else of it, for either file.
asked=$(grep -c 'ioctl(2, TCGETS' "$tmp/trace" || true)
[ "$asked" -eq 1 ] || fail "standard error was asked $asked times whether it is a terminal"
if grep -q 'TIOCGWINSZ' "$tmp/trace"; then fail "the terminal's width was asked: $(grep TIOCGWINSZ "$tmp/trace")"; fi

[ "$failed" -eq 0 ] && echo "progress test passed: a status line midway, the final screen and a redirected run's bytes as without it"
exit "$failed"
