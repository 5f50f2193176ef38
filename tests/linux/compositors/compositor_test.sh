#!/usr/bin/env bash
# The real tovel against a real compositor of today: sway or KWin from
# Debian's unstable suite, run as user 65534 in the root file system that
# make_root.sh made, with wl-copy of the same suite as the owner. tovel runs
# on this machine, outside the root, with only WAYLAND_DISPLAY set (the
# socket's path inside the root). Checked: both streams byte for byte, the
# status, the copies (bytes, mode, mtime), and in WAYLAND_DEBUG's log that
# the standard data-control protocol is the one bound.
# Needs root (chroot and mounts).
# Usage: compositor_test.sh sway|kwin ROOT TOVEL
set -euo pipefail
compositor=$1
root=$(realpath "$2")
tovel=$(realpath "$3")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# True when anything is mounted below the folder $1 in this mount namespace.
mounted_below() {
    awk -v dir="$1" 'index($5, dir "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# The test runs in mount and PID namespaces of its own: what it mounts in
# the root is seen by nothing else, and whatever ends it (a ctest time-out
# kills it outright), the mounts and every process it started go with it.
# The EXIT trap below unmounts on the ordinary paths as well.
if [ -z "${TOVEL_COMPOSITOR_TEST_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || fail "this test needs root (chroot and mounts)"
    for tool in unshare chroot timeout; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    [ -x "$root/usr/bin/wl-copy" ] || fail "no root file system at $root (make_root.sh makes it)"
    status=0
    TOVEL_COMPOSITOR_TEST_INSIDE=1 unshare --mount --propagation private --pid --fork --kill-child -- \
        "$0" "$@" || status=$?
    if mounted_below "$root"; then
        echo "FAIL: mounts are left below $root:" >&2
        awk -v dir="$root" 'index($5, dir "/") == 1 { print "  " $5 }' /proc/self/mountinfo >&2
        status=1
    fi
    exit "$status"
fi

case $compositor in
sway)
    # sway 1.12 offers both protocols; the standard one must be chosen.
    offered_managers="ext_data_control_manager_v1 zwlr_data_control_manager_v1"
    ;;
kwin)
    # KWin 6.5 and later offer only the standard one.
    offered_managers="ext_data_control_manager_v1"
    ;;
*) fail "unknown compositor $compositor" ;;
esac
bound_manager=ext_data_control_manager_v1

SESSION_UID=65534
COMPOSITOR_PID=
OWNER_PID=
mounts=()
session=
host_tmp=

cleanup() {
    local pid
    for pid in $OWNER_PID $COMPOSITOR_PID; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # What the compositor started (sway's swaybg) holds the mounts too. This
    # script is the first process of its own PID namespace, so -1 reaches
    # just the processes it started; the namespace's /proc lists them.
    local i left
    if [ $$ -eq 1 ] && [ -d "$root/proc/1" ]; then
        kill -TERM -1 2>/dev/null || true
        for i in $(seq 40); do
            left=("$root"/proc/[0-9]*)
            [ ${#left[@]} -le 1 ] && break  # this shell alone
            sleep 0.05
        done
        kill -KILL -1 2>/dev/null || true
        wait 2>/dev/null || true
    fi
    for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
        umount "${mounts[i]}" || echo "FAIL: could not unmount ${mounts[i]}" >&2
    done
    [ -n "$session" ] && rm -rf "$session"
    [ -n "$host_tmp" ] && rm -rf "$host_tmp"
}
trap cleanup EXIT

mount_in_root() {
    local target=${!#}
    mount "$@"
    mounts+=("$target")
}
mount_in_root --bind /dev "$root/dev"
# A tmpfs of the session's own: the compositors' shared-memory buffers.
mount_in_root -t tmpfs -o size=64m,mode=1777 tmpfs "$root/dev/shm"
mount_in_root -t proc proc "$root/proc"

# The session's folders inside the root; $session is the path on this
# machine, $in_session the same folder seen from inside the root.
session=$(mktemp -d "$root/tmp/session.XXXXXX")
in_session=${session#"$root"}
chmod 755 "$session"
mkdir -m 700 "$session/runtime" "$session/home"
chown $SESSION_UID:$SESSION_UID "$session/runtime" "$session/home"

# Runs a program inside the root as the session's user, in the session.
in_root() {
    chroot --userspec=$SESSION_UID:$SESSION_UID "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
        HOME="$in_session/home" XDG_RUNTIME_DIR="$in_session/runtime" "$@"
}

case $compositor in
sway)
    printf 'output HEADLESS-1 resolution 800x600\nxwayland disable\n' > "$session/config"
    chmod 644 "$session/config"
    in_root WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$in_session/config" > "$session/compositor.log" 2>&1 &
    ;;
kwin)
    in_root kwin_wayland --virtual --no-lockscreen --no-global-shortcuts --no-kactivities \
        > "$session/compositor.log" 2>&1 &
    ;;
esac
COMPOSITOR_PID=$!

compositor_failed() {
    echo "--- the compositor's log:" >&2
    tail -n 30 "$session/compositor.log" >&2
    fail "$@"
}

socket_name=
for i in $(seq 300); do
    for socket in "$session"/runtime/wayland-*; do
        [ -S "$socket" ] && socket_name=$(basename "$socket") && break 2
    done
    kill -0 "$COMPOSITOR_PID" 2>/dev/null || compositor_failed "$compositor ended at start"
    sleep 0.1
done
[ -n "$socket_name" ] || compositor_failed "$compositor made no socket within 30 s"

host_tmp=$(mktemp -d)
# tovel reaches the socket at its path inside the root. A socket's path
# holds at most 107 bytes; a deep build folder goes through a short link.
socket_path=$session/runtime/$socket_name
if [ ${#socket_path} -gt 107 ]; then
    ln -s "$session/runtime" "$host_tmp/runtime"
    socket_path=$host_tmp/runtime/$socket_name
fi

package=$([ "$compositor" = kwin ] && echo kwin-wayland || echo sway)
echo "$(chroot "$root" dpkg-query -W -f '${Package} ${Version}\n' "$package" wl-clipboard | xargs)," \
    "tovel reaches it at $socket_path"

failures=0
case_failed() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The owner: wl-copy inside the root, serving the list file $1 (read
# here, so it is named by its path on this machine). The paths in the list
# are this machine's: the reader of the URIs is tovel, outside the root, and
# wl-copy only hands the bytes on.
start_owner() {
    stop_owner
    in_root WAYLAND_DISPLAY="$socket_name" wl-copy --foreground -t text/uri-list < "$1" \
        > "$session/owner.log" 2>&1 &
    OWNER_PID=$!
    # Up to 10 s for the selection to hold exactly this list.
    local i
    for i in $(seq 100); do
        if in_root WAYLAND_DISPLAY="$socket_name" timeout 5 wl-paste -n -t text/uri-list \
            > "$host_tmp/pasted" 2>/dev/null && cmp -s "$1" "$host_tmp/pasted"; then
            return 0
        fi
        kill -0 "$OWNER_PID" 2>/dev/null || { cat "$session/owner.log" >&2; fail "wl-copy ended"; }
        sleep 0.1
    done
    fail "the selection never held the list that wl-copy was given"
}
stop_owner() {
    if [ -n "$OWNER_PID" ]; then
        kill "$OWNER_PID" 2>/dev/null || true
        wait "$OWNER_PID" 2>/dev/null || true
        OWNER_PID=
    fi
}

# run_tovel FOLDER [VAR=VALUE...]: tovel in FOLDER, on this machine, with
# only WAYLAND_DISPLAY (and the given variables) set. Its streams land in
# $host_tmp/out and $host_tmp/err, its status in $status, its time in $took ms.
run_tovel() {
    local folder=$1 started
    shift
    started=$(date +%s%N)
    status=0
    (cd "$folder" && timeout 60 env -i WAYLAND_DISPLAY="$socket_path" "$@" "$tovel" \
        < /dev/null > "$host_tmp/out" 2> "$host_tmp/err") || status=$?
    took=$(( ($(date +%s%N) - started) / 1000000 ))
}

banner() {
    printf 'Tovel - Clipboard File Copier\n'
    printf -- '---------------------------------------------------------------------------\n\n'
    printf 'Checking clipboard for files...\n'
}

# check_run NAME EXPECTED_OUT: status 0, standard output as in the file
# EXPECTED_OUT, standard error empty unless $allow_debug_log says that only
# WAYLAND_DEBUG's lines may be there.
check_run() {
    local name=$1 expected=$2 ok=1
    [ "$status" -eq 0 ] || ok=0
    cmp -s "$expected" "$host_tmp/out" || ok=0
    if [ "${allow_debug_log:-0}" = 1 ]; then
        # Every line of the log starts with a time stamp in brackets.
        ! grep -qv '^\[ *[0-9.]*\] ' "$host_tmp/err" || ok=0
    else
        [ ! -s "$host_tmp/err" ] || ok=0
    fi
    if [ "$ok" = 1 ]; then
        echo "ok: $name ($took ms)"
        return 0
    fi
    case_failed "$name (status $status, $took ms)"
    echo "  first difference in standard output: $(cmp "$expected" "$host_tmp/out" 2>&1 | head -n 1)"
    echo "  standard output (first lines):"; head -n 12 "$host_tmp/out" | sed 's/^/    /'
    echo "  standard error (first lines other than the debug log):"
    grep -v '^\[ *[0-9.]*\] ' "$host_tmp/err" | head -n 5 | sed 's/^/    /' || true
}

# check_copies NAME SOURCE_FOLDER COPY_FOLDER: the copy folder holds just
# the source folder's files, with the same bytes, mode and mtime.
check_copies() {
    local name=$1 from=$2 to=$3
    # Type, mode, mtime to the nanosecond, size and name of each entry.
    find "$from" -mindepth 1 -printf '%y %m %T@ %s %P\n' | LC_ALL=C sort > "$host_tmp/from.stat"
    find "$to" -mindepth 1 -printf '%y %m %T@ %s %P\n' | LC_ALL=C sort > "$host_tmp/to.stat"
    if cmp -s "$host_tmp/from.stat" "$host_tmp/to.stat" && diff -r "$from" "$to" > /dev/null; then
        echo "ok: $name: $(wc -l < "$host_tmp/from.stat") copies exact"
    else
        case_failed "$name: the copies differ from the sources"
        diff "$host_tmp/from.stat" "$host_tmp/to.stat" | head -n 6 | sed 's/^/    /' || true
        diff -rq "$from" "$to" | head -n 3 | sed 's/^/    /' || true
    fi
}

# Two files: a name with a space and a non-ASCII name, in a folder whose
# name has a space too; binary bytes and a text with CRLF; modes 640 and 755.
src="$host_tmp/source files"
mkdir "$src"
printf '%%PDF-1.7 \0\377\r\n' > "$src/report 2024.pdf"
printf 'caf\303\251\r\nline 2\n' > "$src/café.txt"
chmod 640 "$src/report 2024.pdf"
chmod 755 "$src/café.txt"
touch -d '2020-09-13 12:26:40.123456789' "$src/report 2024.pdf"
touch -d '2001-02-03 04:05:06.5' "$src/café.txt"
src_uri=file://${src// /%20}
printf '%s/report%%202024.pdf\r\n%s/caf%%C3%%A9.txt\r\n' "$src_uri" "$src_uri" > "$host_tmp/two.list"
work=$(mktemp -d "$host_tmp/work.XXXXXX")
{
    banner
    printf 'Found 2 file(s) in clipboard:\n  - %s/report 2024.pdf\n  - %s/café.txt\n\nCopying to: %s\n' \
        "$src" "$src" "$work"
    printf '\342\234\223 Copied: report 2024.pdf\n\342\234\223 Copied: café.txt\n'
} > "$host_tmp/two.expected"
start_owner "$host_tmp/two.list"
run_tovel "$work"
check_run "$compositor: two files" "$host_tmp/two.expected"
check_copies "$compositor: two files" "$src" "$work"

# The same list again with WAYLAND_DEBUG=1: which data-control managers the
# compositor offered, and which one tovel bound.
work=$(mktemp -d "$host_tmp/work.XXXXXX")
sed "s|^Copying to: .*|Copying to: $work|" "$host_tmp/two.expected" > "$host_tmp/debug.expected"
run_tovel "$work" WAYLAND_DEBUG=1
allow_debug_log=1 check_run "$compositor: two files, WAYLAND_DEBUG=1" "$host_tmp/debug.expected"
check_copies "$compositor: two files, WAYLAND_DEBUG=1" "$src" "$work"
offered=$(sed -n 's/.* wl_registry@[0-9]*\.global([0-9]*, "\([a-z0-9_]*data_control_manager[a-z0-9_]*\)".*/\1/p' \
    "$host_tmp/err" | LC_ALL=C sort | xargs)
bound=$(sed -n 's/.*-> wl_registry@[0-9]*\.bind([0-9]*, "\([a-z0-9_]*data_control_manager[a-z0-9_]*\)".*/\1/p' \
    "$host_tmp/err" | xargs)
if [ "$offered" = "$offered_managers" ]; then
    echo "ok: $compositor offers: $offered"
else
    case_failed "$compositor offers '$offered', expected '$offered_managers'"
fi
if [ "$bound" = "$bound_manager" ]; then
    echo "ok: tovel bound $bound"
else
    case_failed "tovel bound '$bound', expected just '$bound_manager'"
fi

# 5000 files, a list of about 0.4 MB: names with spaces and a non-ASCII
# dash, each file its own bytes, mixed modes.
big="$host_tmp/five thousand"
mkdir "$big"
work=$(mktemp -d "$host_tmp/work.XXXXXX")
big_uri=file://${big// /%20}
{
    banner
    printf 'Found 5000 file(s) in clipboard:\n'
} > "$host_tmp/big.expected"
: > "$host_tmp/big.list"
: > "$host_tmp/big.copied"
for (( n = 1; n <= 5000; n++ )); do
    printf -v name 'Quarterly report \342\200\223 draft %04d.txt' "$n"
    printf 'draft %d\n' "$n" > "$big/$name"
    printf '%s/Quarterly%%20report%%20%%E2%%80%%93%%20draft%%20%04d.txt\r\n' "$big_uri" "$n" >> "$host_tmp/big.list"
    printf '  - %s/%s\n' "$big" "$name" >> "$host_tmp/big.expected"
    printf '\342\234\223 Copied: %s\n' "$name" >> "$host_tmp/big.copied"
done
chmod 600 "$big"/*0.txt
chmod 755 "$big"/*5.txt
touch -d '2023-05-06 07:08:09.987654321' "$big"/*
printf '\nCopying to: %s\n' "$work" >> "$host_tmp/big.expected"
cat "$host_tmp/big.copied" >> "$host_tmp/big.expected"
start_owner "$host_tmp/big.list"
run_tovel "$work"
check_run "$compositor: 5000 files, a list of $(wc -c < "$host_tmp/big.list") bytes" "$host_tmp/big.expected"
check_copies "$compositor: 5000 files" "$big" "$work"

kill -0 "$COMPOSITOR_PID" 2>/dev/null || compositor_failed "$compositor ended during the test"
[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
