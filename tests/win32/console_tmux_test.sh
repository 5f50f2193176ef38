#!/usr/bin/env bash
# tovel.exe in a real Wine console: tmux gives Wine a terminal, and the
# pane's text shows what the console displayed.
# console_tmux_test.sh <wine-run> <clip_run.exe> <tovel.exe>
set -euo pipefail
wine_run=$1 clip_run=$2 tovel=$3

if ! command -v tmux >/dev/null; then
    echo "skipped: not installed: tmux"
    exit 77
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
[ "$failures" -eq 0 ]
