#!/usr/bin/env bash
# The real tovel under a headless sway: wl-copy as the owner, an owner that
# never answers, owners that never end, text only; then no compositor behind
# WAYLAND_DISPLAY and an X server (a private Xvfb) that serves instead. Both streams byte for byte,
# the status, and the copies' bytes, modes and modification times.
# Usage: wayland_tovel_test.sh TOVEL OWNER WAYLAND_MODULE
set -euo pipefail
here=$(dirname "$0")
source "$here/sway_session.sh"
need_tools sway wl-copy wl-paste setpriv Xvfb xclip stat prlimit /usr/bin/time

start_sway
bin="$SESSION_DIR/bin"
mkdir "$bin"
cp "$1" "$bin/tovel"
cp "$2" "$bin/owner"
# The Wayland reader beside the program, where it looks for it.
cp "$3" "$bin/libtovel-wayland.so"
chmod 755 "$bin" "$bin"/*
out="$SESSION_DIR/out"
src="$SESSION_DIR/source files"
work="$SESSION_DIR/work"
mkdir -m 755 "$out" "$src"
mkdir -m 755 "$work"
chown $SESSION_UID:$SESSION_GID "$work"
failures=0

banner() {
    printf 'Tovel - Clipboard File Copier\n'
    printf -- '---------------------------------------------------------------------------\n\n'
    printf 'Checking clipboard for files...\n'
}
no_file_list() {
    banner
    printf "No files found in clipboard. Make sure you've copied files (not just text) to the clipboard.\n"
}

# check NAME: compares status, stdout and stderr of the last run with
# $out/status.expected, $out/out.expected and $out/err.expected.
check() {
    if cmp -s "$out/status.expected" "$out/status" && cmp -s "$out/out.expected" "$out/out" &&
        cmp -s "$out/err.expected" "$out/err"; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        echo "  status: $(cat "$out/status") (expected $(cat "$out/status.expected"))"
        echo "  got:"; sed "s/^/    /" "$out/out" | head -n 12
        diff <(od -c "$out/out.expected") <(od -c "$out/out") | head -n 10 | sed 's/^/  out: /' || true
        diff <(od -c "$out/err.expected") <(od -c "$out/err") | head -n 10 | sed 's/^/  err: /' || true
        failures=$((failures + 1))
    fi
}
# check_copy SOURCE COPY: the same bytes, permission bits and mtime.
check_copy() {
    if cmp -s "$1" "$2" && [ "$(stat -c '%a %.9Y' "$1")" = "$(stat -c '%a %.9Y' "$2")" ]; then
        echo "ok: copy of $(basename "$1")"
    else
        echo "FAIL: copy of $1: $(stat -c '%a %.9Y' "$2" 2>&1) against $(stat -c '%a %.9Y' "$1")"
        failures=$((failures + 1))
    fi
}
# Runs tovel in $work as sway's user, in sway's session (time in $took ms).
run_tovel() {
    local started status=0
    started=$(now_ms)
    (cd "$work" && as_session_user "$bin/tovel" < /dev/null > "$out/out" 2> "$out/err") || status=$?
    took=$(( $(now_ms) - started ))
    echo "$status" > "$out/status"
}

# wl-copy owns a list of two files, one with a space, one non-ASCII, and one
# name that is taken in the folder already.
printf '%%PDF- report\0\377' > "$src/report.pdf"
printf 'caf\303\251\r\n' > "$src/café notes.txt"
chmod 640 "$src/report.pdf"
chmod 755 "$src/café notes.txt"
touch -d '2020-09-13 12:26:40.123456789' "$src/report.pdf" "$src/café notes.txt"
chown $SESSION_UID:$SESSION_GID "$src/report.pdf" "$src/café notes.txt"  # tovel runs as that user
printf 'already here' > "$work/report.pdf"
printf 'file://%s/report.pdf\r\nfile://%s/caf%%C3%%A9%%20notes.txt\r\n' \
    "${src// /%20}" "${src// /%20}" > "$out/list"
chmod 644 "$out/list"
start_client wl-copy --foreground -t text/uri-list < "$out/list"
wait_for_types "${WL_COPY_URI_LIST_TYPES[@]}"
run_tovel
echo 0 > "$out/status.expected"
{
    banner
    printf 'Found 2 file(s) in clipboard:\n  - %s/report.pdf\n  - %s/café notes.txt\n\nCopying to: %s\n' \
        "$src" "$src" "$work"
    printf '\342\234\223 Copied: report.pdf\n\342\234\223 Copied: café notes.txt\n'
} > "$out/out.expected"
: > "$out/err.expected"
check "wl-copy text/uri-list"
check_copy "$src/report.pdf" "$work/report_1.pdf"
check_copy "$src/café notes.txt" "$work/café notes.txt"
if [ "$(cat "$work/report.pdf")" != "already here" ]; then
    echo "FAIL: the file that was there is changed"
    failures=$((failures + 1))
fi
stop_owner "$CLIENT_PID"

# Text only: no file list, and nothing to excuse.
echo "just some text" > "$out/text"
chmod 644 "$out/text"
start_client wl-copy --foreground < "$out/text"
wait_for_types "${WL_COPY_TEXT_TYPES[@]}"
run_tovel
no_file_list > "$out/out.expected"
: > "$out/err.expected"
check "text only"
stop_owner "$CLIENT_PID"

# An owner that never answers: the run ends after the bound with the cause.
start_client "$bin/owner" --silent text/uri-list > "$out/silent.ready"
wait_ready "$out/silent.ready" "the silent owner"
run_tovel
no_file_list > "$out/out.expected"
printf "Cannot read the clipboard: the clipboard's owner did not answer within 1 second\n" > "$out/err.expected"
check "owner that never answers"
echo "  (ended after $took ms)"
if [ "$took" -gt 3000 ]; then
    echo "FAIL: owner that never answers: the run took $took ms"
    failures=$((failures + 1))
fi
stop_owner "$CLIENT_PID"

# The list's bound, exactly: 64 MiB are read, one byte more is not. The
# names of the types offered count only until they have been looked through.
printf 'at the bound' > "$src/bound.txt"
chmod 644 "$src/bound.txt"
entry=$(printf 'file://%s/bound.txt' "${src// /%20}")
for extra in 0 1; do
    { printf '%s\r\n#' "$entry"; head -c $(((64 << 20) + extra - ${#entry} - 5)) /dev/zero | tr '\0' .; printf '\r\n'; } \
        > "$out/bound.list"
    chmod 644 "$out/bound.list"
    start_client "$bin/owner" text/uri-list "$out/bound.list" > "$out/bound.ready"
    wait_ready "$out/bound.ready" "the owner of $(stat -c %s "$out/bound.list") bytes"
    run_tovel
    if [ "$extra" = 0 ]; then
        {
            banner
            printf 'Found 1 file(s) in clipboard:\n  - %s/bound.txt\n\nCopying to: %s\n' "$src" "$work"
            printf '\342\234\223 Copied: bound.txt\n'
        } > "$out/out.expected"
        : > "$out/err.expected"
    else
        no_file_list > "$out/out.expected"
        printf "Cannot read the clipboard: the clipboard's owner sent more than 64 MiB\n" > "$out/err.expected"
    fi
    check "a list of $(stat -c %s "$out/bound.list") bytes"
    stop_owner "$CLIENT_PID"
done
rm -f "$work/bound.txt"

# Hostile owners whose answer never ends: as fast as the pipe takes it, and
# one piece every 0.5 s (each within the 1 s bound for a piece). The list
# repeated names a real file, so that a part taken for the whole would copy
# it. Each run under a memory limit, so that a fault cannot take the machine:
# it ends within the bound with the long message and one cause line, its
# peak RSS under 256 MiB, nothing created.
printf 'bait' > "$src/bait.txt"
chmod 644 "$src/bait.txt"
printf 'file://%s/bait.txt\r\n' "${src// /%20}" > "$out/bait.list"
chmod 644 "$out/bait.list"
ls -A "$work" > "$out/work.before"
hostile() {
    local name=$1 mode=$2 cause=$3 min_ms=$4 max_ms=$5 started status=0 rss
    start_client "$bin/owner" "$mode" text/uri-list "$out/bait.list" > "$out/hostile.ready"
    wait_ready "$out/hostile.ready" "the owner $name"
    session_command
    started=$(now_ms)
    (cd "$work" && /usr/bin/time -f %M -o "$out/rss" "${SESSION_COMMAND[@]}" prlimit --as=$((512 << 20)) \
        "$bin/tovel" < /dev/null > "$out/out" 2> "$out/err") || status=$?
    took=$(( $(now_ms) - started ))
    echo "$status" > "$out/status"
    no_file_list > "$out/out.expected"
    printf 'Cannot read the clipboard: %s\n' "$cause" > "$out/err.expected"
    check "owner $name"
    rss=$(tail -n 1 "$out/rss")
    echo "  (ended after $took ms, peak RSS $rss KiB)"
    if [ "$took" -lt "$min_ms" ] || [ "$took" -gt "$max_ms" ]; then
        echo "FAIL: owner $name: ended after $took ms, not within $min_ms..$max_ms"
        failures=$((failures + 1))
    fi
    if ! [ "$rss" -lt $((256 * 1024)) ] 2>/dev/null; then
        echo "FAIL: owner $name: peak RSS ${rss} KiB, not under 256 MiB"
        failures=$((failures + 1))
    fi
    if ! ls -A "$work" | cmp -s "$out/work.before" -; then
        echo "FAIL: owner $name: the folder changed: $(ls -A "$work" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
    stop_owner "$CLIENT_PID"
}
hostile "that writes for ever" --endless "the clipboard's owner sent more than 64 MiB" 0 10500
hostile "that trickles for ever" --trickle "the clipboard's owner did not finish within 10 seconds" 9500 11500

# No compositor behind WAYLAND_DISPLAY, and an X server that holds the list:
# the X11 reader serves, and nothing is said about Wayland.
stop_sway_only
Xvfb -displayfd 9 -nolisten tcp -noreset 9> "$out/xvfb.display" 2>/dev/null &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; stop_sway' EXIT
for i in $(seq 100); do [ -s "$out/xvfb.display" ] && break; sleep 0.05; done
[ -s "$out/xvfb.display" ] || fail "Xvfb did not start"
x_display=:$(cat "$out/xvfb.display")
printf 'file://%s/report.pdf\r\n' "${src// /%20}" > "$out/x.list"
env -i PATH=/usr/bin:/bin DISPLAY="$x_display" xclip -quiet -selection clipboard -t text/uri-list \
    -i "$out/x.list" 2>/dev/null &
xclip_pid=$!
trap 'kill $xclip_pid $xvfb_pid 2>/dev/null || true; stop_sway' EXIT
for i in $(seq 101); do
    [ "$i" -le 100 ] || fail "xclip did not take the X selection within 5 s"
    env -i DISPLAY="$x_display" xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx text/uri-list &&
        break
    sleep 0.05
done
rm -f "$work/report_1.pdf"
status=0
(cd "$work" && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$SESSION_DIR/runtime" WAYLAND_DISPLAY=wayland-none \
    DISPLAY="$x_display" "$bin/tovel" < /dev/null > "$out/out" 2> "$out/err") || status=$?
echo "$status" > "$out/status"
{
    banner
    printf 'Found 1 file(s) in clipboard:\n  - %s/report.pdf\n\nCopying to: %s\n' "$src" "$work"
    printf '\342\234\223 Copied: report.pdf\n'
} > "$out/out.expected"
: > "$out/err.expected"
check "no compositor, X11 serves"
check_copy "$src/report.pdf" "$work/report_1.pdf"

[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
