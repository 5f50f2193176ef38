#!/usr/bin/env bash
# tovel.exe in a real Wine console: tmux gives Wine a terminal, and the
# pane's text shows what the console displayed: the report lines in both
# code pages, and the progress line of a list of two large files and a
# small one (Wine's CopyFileExW never calls the progress routine, so the
# line says only how many files are done: it shows from the second file
# on, and goes at the end).
# console_tmux_test.sh <wine-run> <clip_run.exe> <tovel.exe>
# Fails (never skips) when tmux is missing.
set -euo pipefail
wine_run=$1 clip_run=$2 tovel=$3

if ! command -v tmux >/dev/null; then
    echo "FAILED: not installed: tmux"
    exit 1
fi

export LANG=C.UTF-8 LC_ALL=C.UTF-8
work=$(mktemp -d)
socket=tovel-console-test-$$
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/src" "$work/dest"
printf 'one' >"$work/src/café.txt"
printf 'two' >"$work/src/Ærø ñ.txt"
windows() { printf 'Z:%s' "${1//\//\\}"; }
src=$(windows "$work/src")
dest=$(windows "$work/dest")

failures=0
# One run: the pane of a fresh tmux window, compared line by line.
run() {
    local name=$1
    shift
    local window=$name
    tmux -L "$socket" -f /dev/null new-session -d -s "$window" -x 200 -y 50 -c "$work/dest" \
        env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEPREFIX="${WINEPREFIX:-}" WINEDEBUG=-all \
        bash -c '"$@"; echo "[status $?]"; sleep 600' run "$wine_run" "$clip_run" "$@" \
        "$(windows "$work/src/café.txt")" "$(windows "$work/src/Ærø ñ.txt")"
    local pane="" i
    for i in $(seq 1 300); do
        pane=$(tmux -L "$socket" capture-pane -p -J -t "$window" -S - -E -)
        [[ $pane == *"[status "* ]] && break
        sleep 0.2
    done
    # Trailing blanks of each line and the pane's empty rows are the screen's.
    pane=$(printf '%s\n' "$pane" | sed 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    local expected
    expected=$(printf '%s\n' \
        "Tovel - Clipboard File Copier" \
        "---------------------------------------------------------------------------" \
        "" \
        "Checking Windows clipboard for files..." \
        "Found 2 file(s) in clipboard:" \
        "  - $src\\café.txt" \
        "  - $src\\Ærø ñ.txt" \
        "" \
        "Copying to: $dest" \
        "✓ Copied: café.txt" \
        "✓ Copied: Ærø ñ.txt" \
        "[status 0]")
    if [[ $pane == "$expected" ]]; then
        echo "$name: the console showed the expected text"
    else
        echo "$name: the console showed something else"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$pane") || true
        failures=$((failures + 1))
    fi
    if ! cmp -s "$work/dest/café.txt" "$work/src/café.txt" || ! cmp -s "$work/dest/Ærø ñ.txt" "$work/src/Ærø ñ.txt"; then
        echo "$name: the copies are not there"
        failures=$((failures + 1))
    fi
    rm -f "$work/dest/"*
    tmux -L "$socket" kill-session -t "$window" 2>/dev/null || true
}

run cp437 "$tovel"                       # WriteConsoleW with UTF-16
run cp65001 --utf8-console "$tovel"      # the console takes the UTF-8 bytes as they are

# --- the progress line ---------------------------------------------------------
# Wine copies a sparse file at 1-2 GiB/s (read fast, written whole): the
# first file takes more than the second before the line shows.
truncate -s 3G "$work/src/first part.bin"
truncate -s 1G "$work/src/second part.bin"
printf 'three' >"$work/src/notes.txt"
window=progress
tmux -L "$socket" -f /dev/null new-session -d -s "$window" -x 80 -y 30 -c "$work/dest" \
    env LANG=C.UTF-8 LC_ALL=C.UTF-8 WINEPREFIX="${WINEPREFIX:-}" WINEDEBUG=-all \
    bash -c '"$@"; echo "[status $?]"; sleep 600' run "$wine_run" "$clip_run" "$tovel" \
    "$(windows "$work/src/first part.bin")" "$(windows "$work/src/second part.bin")" "$(windows "$work/src/notes.txt")"
seen= pane=
for i in $(seq 1 600); do
    pane=$(tmux -L "$socket" capture-pane -p -J -t "$window" | sed 's/[[:space:]]*$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    [[ $pane == *"[status "* ]] && break
    last=$(printf '%s\n' "$pane" | tail -n 1)
    if [ -z "$seen" ] && [ "$last" = "second part.bin  1 of 3 files" ]; then
        seen=$last
        echo "progress: the console's last row during the second copy: '$last'"
    fi
    sleep 0.1
done
if [ -z "$seen" ]; then
    echo "progress: no status line showed during the second copy"
    failures=$((failures + 1))
fi
expected=$(printf '%s\n' \
    "Tovel - Clipboard File Copier" \
    "---------------------------------------------------------------------------" \
    "" \
    "Checking Windows clipboard for files..." \
    "Found 3 file(s) in clipboard:" \
    "  - $src\\first part.bin" \
    "  - $src\\second part.bin" \
    "  - $src\\notes.txt" \
    "" \
    "Copying to: $dest" \
    "✓ Copied: first part.bin" \
    "✓ Copied: second part.bin" \
    "✓ Copied: notes.txt" \
    "[status 0]")
if [[ $pane == "$expected" ]]; then
    echo "progress: the final screen is the report lines alone"
else
    echo "progress: the console showed something else at the end"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$pane") || true
    failures=$((failures + 1))
fi
if [ "$(stat -c %s "$work/dest/second part.bin" 2>/dev/null)" != $((1 << 30)) ]; then
    echo "progress: the copies are not there"
    failures=$((failures + 1))
fi
rm -f "$work/dest/"*
[ "$failures" -eq 0 ]
