#!/usr/bin/env bash
# The progress line in a real terminal: tmux runs the real tovel in a pane,
# its sources served at a set rate by a file system of the test's own
# (slow_file, FUSE, each open served from its own start), so that a copy
# takes seconds however much memory caches, whatever ran before.
#
# - A small file and a 3 GiB one at 1 GiB/s, 72 columns: midway one status
#   line below the report lines, cut to the pane's width; at the end the
#   screen holds exactly the lines of a redirected run, and a run with both
#   streams redirected asks standard error once whether it is a terminal
#   and nothing else (no width, no foreground, no SIGWINCH handler).
# - 3000 files of 4 KiB at 2 MiB/s (the pipeline's workers fill them),
#   named in ASCII, Bengali, Tamil, Hindi, CJK and hexagrams, at 80 and at
#   40 columns and shrunk from 100 to 40 midway: the status line is in most
#   captures taken during the copy, at 40 columns still with its rate and
#   time left, and the final screen (its history included) is exactly the
#   redirected run's lines; the shrink both with SIGWINCH heard and with it
#   ignored by the parent (which stays so).
# - Ctrl+C midway, just after a size change: the run ends by the signal,
#   and no row of the line stays.
# - Under `stty tostop`, in the background: every copy made, nothing drawn,
#   never stopped.
#
# Usage: progress_test.sh <tovel> <slow_file> <scratch folder on a disk>
# Needs root: it runs in a mount namespace of its own. Fails (never skips)
# when tmux, Xvfb, xclip, strace, python3 or unshare is missing.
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
    # The mounts are seen only here, and go with the namespace.
    exec env TOVEL_PROGRESS_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi

tovel=$(realpath "$1")
slow_file=$(realpath "$2")
mkdir -p "$3"
scratch_root=$(realpath "$3")
# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "$0")/../../../scripts/lib/xvfb.sh"

missing=()
for tool in tmux Xvfb xclip strace python3; do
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
# A tmux server for each pane: a server being killed takes no new session.
panes=0
socket=tovel-progress-test-$$-$panes
xvfb_pid= xclip_pid= slow_pids=()
cleanup() {
    local n
    for n in $(seq 0 "$panes"); do tmux -L "tovel-progress-test-$$-$n" kill-server 2>/dev/null || true; done
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    local mounted=0 dir
    for dir in big small; do
        umount "$tmp/$dir" 2>/dev/null || true
    done
    for pid in "${slow_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for dir in big small; do
        if mountpoint -q "$tmp/$dir" 2>/dev/null; then mounted=1; fi
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
    # Never remove a folder that may still hold a mount.
    if [ "$mounted" -eq 0 ]; then rm -rf "$tmp"; else echo "left $tmp: a slow file system is still mounted"; fi
}
trap cleanup EXIT

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

if ! start_xvfb "$tmp"; then
    echo "FAILED: Xvfb did not start"
    exit 1
fi

# --- the sources ---------------------------------------------------------------
size=$((3 << 30))
big_name="disk image made by the progress test.iso"  # 40 columns
small_count=3000
mkdir "$tmp/src" "$tmp/big" "$tmp/small" "$scratch/work"
printf 'notes' >"$tmp/src/notes.txt"
printf '%s %s\n' "$size" "$big_name" >"$tmp/big.list"
# Names in six scripts, some longer than 40 columns: spacing vowel signs
# (Bengali, Tamil, Hindi), wide characters (CJK), the hexagrams.
python3 - "$small_count" >"$tmp/small.list" <<'EOF'
import sys
stems = ["quarterly report of the northern region", "বার্ষিক প্রতিবেদন ও হিসাবের খতিয়ান",
         "ஆண்டு அறிக்கை மற்றும் கணக்குகள்", "वार्षिक रिपोर्ट और लेखा विवरण", "年度報告書と会計の明細書類",
         "䷀䷁䷂䷃䷄䷅ hexagrams"]
for i in range(int(sys.argv[1])):
    print(f"4096 {stems[i % len(stems)]} {i + 1:04}.txt")
EOF

start_slow() {  # folder, rate, list
    "$slow_file" "$1" "$2" "$3" >"$1.out" 2>&1 &
    slow_pids+=($!)
    for _ in $(seq 100); do
        grep -qx ready "$1.out" 2>/dev/null && break
        sleep 0.05
    done
    if ! grep -qx ready "$1.out" 2>/dev/null; then
        echo "FAILED: the slow file system did not come up: $(cat "$1.out")"
        exit 1
    fi
}
start_slow "$tmp/big" $((1 << 30)) "$tmp/big.list"
start_slow "$tmp/small" $((2 << 20)) "$tmp/small.list"
[ "$(stat -c %s "$tmp/big/$big_name")" = "$size" ] || { echo "FAILED: the 3 GiB file is not there"; exit 1; }

# Offers the URIs of a file (CRLF lines) as the clipboard's file list.
offer_uris() {
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; wait "$xclip_pid" 2>/dev/null || true; fi
    DISPLAY=$xvfb_display xclip -selection clipboard -t text/uri-list -quiet "$1" >/dev/null 2>&1 &
    xclip_pid=$!
    for _ in $(seq 100); do
        DISPLAY=$xvfb_display xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -qx 'text/uri-list' && break
        sleep 0.05
    done
}

# Puts the files of a folder, in the list's order, on the clipboard.
set_clipboard() {  # folder, list
    python3 - "$1" "$2" >"$tmp/uris" <<'EOF'
import sys, urllib.parse
folder, listing = sys.argv[1], sys.argv[2]
for line in open(listing, encoding="utf-8"):
    name = line.rstrip("\n").split(" ", 1)[1]
    sys.stdout.write("file://" + urllib.parse.quote(f"{folder}/{name}") + "\r\n")
EOF
    offer_uris "$tmp/uris"
}

# A redirected run: its lines, into $1; standard error must stay empty.
redirected_run() {  # output file
    rm -rf "$scratch/work" && mkdir "$scratch/work"
    (cd "$scratch/work" && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 TERM=screen DISPLAY="$xvfb_display" \
        strace -f -qq -e trace=ioctl,rt_sigaction -o "$tmp/trace" "$tovel" >"$1" 2>"$tmp/err" </dev/null) ||
        fail "the redirected run ended with status $?"
    [ ! -s "$tmp/err" ] || fail "standard error holds: $(od -c "$tmp/err" | head -5)"
    # Standard error asked once, as the copies began, whether it is a
    # terminal; nothing else of it.
    local asked
    asked=$(grep -c 'ioctl(2, TCGETS' "$tmp/trace" || true)
    [ "$asked" -eq 1 ] || fail "standard error was asked $asked times whether it is a terminal"
    if grep -Eq 'TIOCGWINSZ|TIOCGPGRP|SIGWINCH' "$tmp/trace"; then
        fail "a redirected run asked of the terminal: $(grep -E 'TIOCGWINSZ|TIOCGPGRP|SIGWINCH' "$tmp/trace" | head -3)"
    fi
}

# A pane of so many columns running tovel in a fresh work folder; the
# shell that runs it survives Ctrl+C (tovel takes the signal as ever).
start_pane() {  # columns, rows, the pane's script after its wait
    rm -rf "$scratch/work" && mkdir "$scratch/work"
    tmux -L "$socket" kill-server 2>/dev/null || true
    panes=$((panes + 1))
    socket=tovel-progress-test-$$-$panes
    printf 'set -g history-limit 50000\n' >"$tmp/tmux.conf"
    # tmux starts a pane with SIGTTOU and SIGTTIN ignored; a login shell has
    # them as by default, so that a background job's write can stop it.
    tmux -L "$socket" -f "$tmp/tmux.conf" new-session -d -s run -x "$1" -y "$2" -c "$scratch/work" \
        env -i --default-signal=SIGTTOU,SIGTTIN PATH=/usr/bin:/bin LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen DISPLAY="$xvfb_display" \
        TMUX_TMPDIR="${TMUX_TMPDIR:-}" TMUX_SOCKET="$socket" TOVEL="$tovel" LOG="$tmp/log" bash -c \
        'tmux -L "$TMUX_SOCKET" wait-for start || exit; '"$3"'; sleep 600'
    tmux -L "$socket" wait-for -S start
}
# The rows on the screen, wrapped ones joined, without the empty rows at the end.
screen() {
    tmux -L "$socket" capture-pane -p -J -t run 2>&1 | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
# The same, with all of the history above it.
whole_screen() {
    tmux -L "$socket" capture-pane -p -J -S - -E - -t run 2>&1 | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}
wait_for_status() {
    local pane=
    for _ in $(seq 1200); do
        pane=$(screen) || true
        [[ $pane == *"[status "* ]] && return 0
        sleep 0.05
    done
    return 1
}

# --- a large file, 72 columns ----------------------------------------------
printf 'file://%s/src/notes.txt\r\nfile://%s/big/disk%%20image%%20made%%20by%%20the%%20progress%%20test.iso\r\n' \
    "$tmp" "$tmp" >"$tmp/uris"
offer_uris "$tmp/uris"

expected=$(printf '%s\n' \
    "Tovel - Clipboard File Copier" \
    "---------------------------------------------------------------------------" \
    "" \
    "Checking clipboard for files..." \
    "Found 2 file(s) in clipboard:" \
    "  - $tmp/src/notes.txt" \
    "  - $tmp/big/$big_name" \
    "" \
    "Copying to: $scratch/work" \
    "✓ Copied: notes.txt" \
    "✓ Copied: $big_name")

columns=72
start_pane "$columns" 50 '"$TOVEL"; echo "[status $?]"'
midway= first_seen= line_seen=
for _ in $(seq 400); do
    pane=$(screen) || true
    now=$(date +%s.%N)
    if [ -z "$first_seen" ] && [[ $pane == *"✓ Copied: notes.txt"* ]]; then first_seen=$now; fi
    if [[ $pane == *"1 of 2 files"* ]]; then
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
    # The name cut so that the row fills the pane but its last column; the
    # file's own amount goes first.
    pattern='^disk image [a-z ]*…  1 of 2 files  [0-9.]+ [KMG]?i?B of 3\.0 GiB  [0-9.]+ [KMG]iB/s  0:0[0-9] left$'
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
wait_for_status || fail "the 3 GiB run did not end"
pane=$(screen)
if [ "$pane" != "$(printf '%s\n' "$expected" "[status 0]")" ]; then
    fail "the final screen is not the report lines alone"
    diff <(printf '%s\n' "$expected" "[status 0]") <(printf '%s\n' "$pane") || true
fi
[ "$(stat -c %s "$scratch/work/$big_name" 2>/dev/null)" = "$size" ] || fail "the 3 GiB copy is not whole"

start=$(date +%s.%N)
redirected_run "$tmp/out"
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "the redirected 3 GiB run took $took s"
# Served from its own open at 1 GiB/s: never faster, whatever ran before.
awk -v t="$took" 'BEGIN { exit !(t >= 2.9) }' || fail "the redirected copy took $took s: the source was served faster than its rate"
cmp -s "$tmp/out" <(printf '%s\n' "$expected") ||
    { fail "standard output is not the report lines"; diff <(printf '%s\n' "$expected") "$tmp/out" || true; }
rm -rf "$scratch/work"

# --- 3000 small files ------------------------------------------------------------
set_clipboard "$tmp/small" "$tmp/small.list"
redirected_run "$tmp/small.out"
copied=$(grep -c '^✓ Copied: ' "$tmp/small.out" || true)
[ "$copied" -eq "$small_count" ] || fail "the redirected run copied $copied files, not $small_count"
[ "$(find "$scratch/work" -type f | wc -l)" -eq "$small_count" ] || fail "the redirected run did not make every copy"
small_expected=$(cat "$tmp/small.out")

# Samples the screen every 0.1 s until the run ends: how many captures
# taken during the copy (from 1.5 s after its first report line) show the
# status line as the last row, and every such row, in $tmp/rows. With a
# column count for $2, the window shrinks to it once the line has shown.
sample() {  # pattern of a status row, [columns to shrink to]
    local pane last first= shown=0 taken=0 now shrunk=
    : >"$tmp/rows"
    for _ in $(seq 600); do
        pane=$(screen) || true
        [[ $pane == *"[status "* ]] && break
        now=$(date +%s.%N)
        if [[ $pane == *"✓ Copied: "* ]]; then
            [ -n "$first" ] || first=$now
            if awk -v a="$first" -v b="$now" 'BEGIN { exit !(b - a >= 1.5) }'; then
                last=$(printf '%s\n' "$pane" | tail -n 1)
                taken=$((taken + 1))
                if [[ $last =~ $1 ]]; then
                    shown=$((shown + 1))
                    printf '%s\n' "$last" >>"$tmp/rows"
                    if [ -n "${2:-}" ] && [ -z "$shrunk" ]; then
                        tmux -L "$socket" resize-window -t run -x "$2"
                        shrunk=1
                        echo "shrunk to $2 columns under: '$last'"
                    fi
                fi
            fi
        fi
        sleep 0.1
    done
    echo "$shown of $taken captures during the copy showed the status line"
    [ "$taken" -ge 10 ] || fail "only $taken captures were taken during the copy: it went too fast to tell"
    [ $((shown * 10)) -ge $((taken * 7)) ] || fail "the status line showed in only $shown of $taken captures"
}

final_screen_is() {  # the expected lines, what
    wait_for_status || { fail "$2: the run did not end"; return; }
    local pane
    pane=$(whole_screen)
    if [ "$pane" != "$1" ]; then
        fail "$2: the final screen is not the redirected run's lines"
        diff <(printf '%s\n' "$1") <(printf '%s\n' "$pane") | head -20 || true
    fi
}

for columns in 80 40; do
    start_pane "$columns" 30 '"$TOVEL"; echo "[status $?]"'
    # At 40 columns the name is cut and the rest dropped, but the rate and
    # the time left stay.
    if [ "$columns" -eq 80 ]; then
        sample '[0-9]+ of 3000 files  .*/s  [0-9:]+ left$'
    else
        sample '^[^ ].*…  [0-9.]+ [KMG]?i?B/s  [0-9:]+ left$'
    fi
    final_screen_is "$(printf '%s\n' "$small_expected" "[status 0]")" "$columns columns"
done
echo "at 40 columns, e.g.: '$(head -n 1 "$tmp/rows")'"

# Whether tovel, the pane shell's child, catches or ignores SIGWINCH.
winch_disposition() {
    local shell pid bit=$((1 << 27))  # SIGWINCH is 28
    shell=$(tmux -L "$socket" display-message -p -t run '#{pane_pid}')
    for _ in $(seq 100); do
        pid=$(pgrep -P "$shell" -x tovel || true)
        [ -n "$pid" ] && break
        sleep 0.05
    done
    [ -n "$pid" ] || { echo "no tovel"; return; }
    local caught ignored
    caught=$((16#$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status")))
    ignored=$((16#$(awk '/^SigIgn:/ { print $2 }' "/proc/$pid/status")))
    if [ $((caught & bit)) -ne 0 ]; then echo caught; elif [ $((ignored & bit)) -ne 0 ]; then echo ignored; else echo default; fi
}

# Shrunk midway: SIGWINCH heard; and with SIGWINCH ignored by the parent,
# which stays so, the width asked at each draw.
for winch in heard ignored; do
    if [ "$winch" = heard ]; then
        start_pane 100 30 '"$TOVEL"; echo "[status $?]"'
    else
        start_pane 100 30 'trap "" WINCH; "$TOVEL"; echo "[status $?]"'
    fi
    sleep 0.5
    disposition=$(winch_disposition)
    [ "$disposition" = "$( [ "$winch" = heard ] && echo caught || echo ignored)" ] ||
        fail "SIGWINCH $winch by the parent: tovel's is '$disposition'"
    sample '/s  [0-9:]+ left$' 40
    final_screen_is "$(printf '%s\n' "$small_expected" "[status 0]")" "shrunk from 100 to 40 columns, SIGWINCH $winch"
    tail -n 1 "$tmp/rows" | grep -q . || fail "no status line after the shrink"
    echo "after the shrink, SIGWINCH $winch (tovel's $disposition), e.g.: '$(tail -n 1 "$tmp/rows")'"
done

# --- Ctrl+C midway -----------------------------------------------------------------
start_pane 80 30 'trap : INT; "$TOVEL"; echo "[status $?]"'
seen=
for _ in $(seq 400); do
    pane=$(screen) || true
    if [[ $(printf '%s\n' "$pane" | tail -n 1) == *" of 3000 files"* ]]; then seen=1; break; fi
    sleep 0.05
done
[ -n "$seen" ] || fail "Ctrl+C: no status line to stop under"
# A size change just before: its signal leaves the stop's handling as it was.
tmux -L "$socket" resize-window -t run -x 70
sleep 0.3
tmux -L "$socket" send-keys -t run C-c
if wait_for_status; then
    pane=$(whole_screen)
    last=$(printf '%s\n' "$pane" | tail -n 1)
    rows=$(printf '%s\n' "$pane" | head -n -1)
    lines=$(printf '%s\n' "$rows" | wc -l)
    # The report lines written so far, then the shell's line alone.
    [ "$last" = "[status 130]" ] || fail "Ctrl+C: the last row is '$last', not the shell's '[status 130]'"
    [ "$rows" = "$(printf '%s\n' "$small_expected" | head -n "$lines")" ] ||
        { fail "Ctrl+C: the rows are not the report lines"; diff <(printf '%s\n' "$small_expected" | head -n "$lines") <(printf '%s\n' "$rows") | head || true; }
    echo "Ctrl+C: the run ended after $(printf '%s\n' "$rows" | grep -c '^✓ Copied') copies, its last row '$last'"
else
    fail "Ctrl+C did not end the run"
fi

# --- in the background, under tostop --------------------------------------------------
# Job control, so that the job has a process group of its own.
start_pane 80 30 'set -m; stty tostop; "$TOVEL" >"$LOG" & wait $!; echo "[status $?]"'
if wait_for_status; then
    # The shell's own lines alone: its word that the job is done, and the status.
    pane=$(screen | grep -v '^\[1\]+  Done ' || true)
    [ "$pane" = "[status 0]" ] || { fail "tostop: the pane shows more than the shell's lines"; screen; }
else
    fail "tostop: the background run did not end: $(screen)"
fi
cmp -s "$tmp/log" "$tmp/small.out" || fail "tostop: the background run's lines are not the redirected run's"
[ "$(find "$scratch/work" -type f | wc -l)" -eq "$small_count" ] || fail "tostop: not every copy was made"

[ "$failed" -eq 0 ] && echo "progress test passed: a status line that stays, the final screen and a redirected run's bytes as without it, in every width, after a stop and in the background"
exit "$failed"
