#!/usr/bin/env bash
# The real tovel against a real compositor of today: sway or KWin from
# Debian's unstable suite, run as user 65534 in the root file system that
# make_root.sh made, with wl-copy of the same suite as the owner, then with
# real file managers of the same suite (PCManFM, Nautilus and Dolphin under
# sway, Dolphin under KWin), driven by the keys that KEYS (wayland_keys)
# presses: Ctrl+A and Ctrl+C, then Ctrl+X. tovel runs on this machine,
# outside the root, with only WAYLAND_DISPLAY set (the socket's path inside
# the root). Checked: both streams byte for byte, the status, the copies
# (bytes, mode, mtime), and in WAYLAND_DEBUG's log that the standard
# data-control protocol is the one bound.
# Needs root (chroot and mounts).
# Usage: compositor_test.sh sway|kwin ROOT TOVEL KEYS
set -euo pipefail
compositor=$1
root=$(realpath "$2")
tovel=$(realpath "$3")
keys=$(realpath "$4")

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
    file_managers="pcmanfm nautilus dolphin"
    keys_protocol=zwp_virtual_keyboard_v1
    ;;
kwin)
    # KWin 6.5 and later offer only the standard one.
    offered_managers="ext_data_control_manager_v1"
    file_managers="dolphin"
    # KWin refuses the virtual keyboard to all but an input method.
    keys_protocol=org_kde_kwin_fake_input
    ;;
*) fail "unknown compositor $compositor" ;;
esac
bound_manager=ext_data_control_manager_v1

SESSION_UID=65534
COMPOSITOR_PID=
OWNER_PID=
BUS_PID=
FILE_MANAGER_PID=
mounts=()
session=
host_tmp=
# The folder made in the root to mount the file managers' folder on.
root_mount_point=

cleanup() {
    local pid
    for pid in $FILE_MANAGER_PID $OWNER_PID $BUS_PID $COMPOSITOR_PID; do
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
    local unmounted=1
    for (( i = ${#mounts[@]} - 1; i >= 0; i-- )); do
        umount "${mounts[i]}" || { echo "FAIL: could not unmount ${mounts[i]}" >&2; unmounted=0; }
    done
    # Empty folders only, and only once nothing is mounted on them.
    if [ -n "$root_mount_point" ] && [ "$unmounted" = 1 ]; then
        rmdir "$root_mount_point" "$(dirname "$root_mount_point")" || true
    fi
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
# The same for a program started in the background: the subshell becomes
# the program, so that $! is its pid and a kill reaches it.
exec_in_root() {
    exec chroot --userspec=$SESSION_UID:$SESSION_UID "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
        HOME="$in_session/home" XDG_RUNTIME_DIR="$in_session/runtime" "$@"
}

case $compositor in
sway)
    printf 'output HEADLESS-1 resolution 800x600\nxwayland disable\n' > "$session/config"
    chmod 644 "$session/config"
    exec_in_root WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$in_session/config" > "$session/compositor.log" 2>&1 &
    ;;
kwin)
    # Without its permission checks KWin lets any client send fake input.
    exec_in_root KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
        kwin_wayland --virtual --no-lockscreen --no-global-shortcuts --no-kactivities \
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
    exec_in_root WAYLAND_DISPLAY="$socket_name" wl-copy --foreground -t text/uri-list < "$1" \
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

# --- Real file managers, driven by keys ---
# A session bus (GTK and Qt programs register on it) and the keymap that
# wayland_keys hands sway: a whole one of a real layout.
bus=$in_session/runtime/bus
exec_in_root dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" > "$session/bus.log" 2>&1 &
BUS_PID=$!
for i in $(seq 100); do
    [ -S "$root$bus" ] && break
    kill -0 "$BUS_PID" 2>/dev/null || { cat "$session/bus.log" >&2; fail "dbus-daemon ended at start"; }
    sleep 0.05
done
[ -S "$root$bus" ] || fail "dbus-daemon made no socket within 5 s"
in_root xkbcli compile-keymap --layout us > "$session/keymap" || fail "xkbcli compile-keymap failed"

# Three files: a name with a space, a non-ASCII name and a plain one. Their
# folder has the same path inside the root and on this machine (it is
# bound on a folder made at its path in the root), so that the URIs the
# file managers put on the clipboard name the files for tovel too.
fm_dir=$host_tmp/folder
mkdir -m 755 "$fm_dir"
# The session's user may change the folder: a file manager offers Cut only
# for files it could move.
chown $SESSION_UID:$SESSION_UID "$fm_dir"
printf 'minutes\r\nof the meeting\n' > "$fm_dir/meeting notes.txt"
printf '%%PDF-1.4 r\303\251sum\303\251 \0\001\377' > "$fm_dir/résumé.pdf"
printf '#!/bin/sh\necho plain\n' > "$fm_dir/plain"
chmod 640 "$fm_dir/meeting notes.txt"
chmod 644 "$fm_dir/résumé.pdf"
chmod 755 "$fm_dir/plain"
touch -d '2024-02-29 23:59:59.5' "$fm_dir/meeting notes.txt"
touch -d '1999-12-31 12:00:00.25' "$fm_dir/résumé.pdf"
touch -d '2021-06-01 08:30:00.000000001' "$fm_dir/plain"
mkdir -m 755 "$root$host_tmp"
mkdir -m 755 "$root$fm_dir"
root_mount_point=$root$fm_dir
mount_in_root --bind "$fm_dir" "$root$fm_dir"
printf '%s\n' "$fm_dir/meeting notes.txt" "$fm_dir/plain" "$fm_dir/résumé.pdf" | LC_ALL=C sort \
    > "$host_tmp/fm.sources"

fm_env=(WAYLAND_DISPLAY="$socket_name" DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
    GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland)
wl_paste() { in_root WAYLAND_DISPLAY="$socket_name" timeout 5 wl-paste "$@"; }
clear_selection() { in_root WAYLAND_DISPLAY="$socket_name" timeout 5 wl-copy --clear; }
# press COMBO...: the keys, through the protocol this compositor must offer.
press() {
    local used
    used=$(env -i WAYLAND_DISPLAY="$socket_path" timeout 20 "$keys" "$session/keymap" "$@") || return 1
    [ "$used" = "$keys_protocol" ] || { case_failed "keys sent through '$used', not $keys_protocol"; return 1; }
}

# Whether the selection offers a file list, within about 5 s.
offers_file_list() {
    local i
    for i in $(seq 50); do
        wl_paste -l 2>/dev/null | grep -qx 'text/uri-list' && return 0
        sleep 0.1
    done
    return 1
}

# check_file_manager_run NAME: tovel listed the three files (in the file
# manager's order), copied each, and said nothing else.
check_file_manager_run() {
    local name=$1 listed
    sed -n 's/^  - //p' "$host_tmp/out" > "$host_tmp/listed"
    {
        banner
        printf 'Found 3 file(s) in clipboard:\n'
        sed 's/^/  - /' "$host_tmp/listed"
        printf '\nCopying to: %s\n' "$work"
        while IFS= read -r listed; do
            printf '\342\234\223 Copied: %s\n' "${listed##*/}"
        done < "$host_tmp/listed"
    } > "$host_tmp/fm.expected"
    if ! LC_ALL=C sort "$host_tmp/listed" | cmp -s "$host_tmp/fm.sources" -; then
        case_failed "$name: tovel listed: $(tr '\n' '|' < "$host_tmp/listed") (status $status)"
        echo "  standard output (first lines):"; head -n 8 "$host_tmp/out" | sed 's/^/    /'
        echo "  standard error:"; head -n 3 "$host_tmp/err" | sed 's/^/    /'
        return
    fi
    check_run "$name" "$host_tmp/fm.expected"
}

for fm in $file_managers; do
    case $fm in
    pcmanfm) command=(pcmanfm "$fm_dir") ;;
    nautilus) command=(nautilus --new-window "$fm_dir") ;;
    dolphin) command=(dolphin --new-window "$fm_dir") ;;
    esac
    version=$(chroot "$root" dpkg-query -W -f '${Package} ${Version}' "$fm")
    exec_in_root "${fm_env[@]}" "${command[@]}" > "$session/$fm.log" 2>&1 &
    FILE_MANAGER_PID=$!

    # Ctrl+A, Ctrl+C until the list holds the three files: the window may
    # not be there yet, or not hold the folder's files yet.
    copied=0
    for try in $(seq 30); do
        kill -0 "$FILE_MANAGER_PID" 2>/dev/null || break
        clear_selection
        press ctrl+a ctrl+c || break
        if offers_file_list && wl_paste -n -t text/uri-list > "$host_tmp/fm.list" 2>/dev/null &&
            [ "$(grep -c '^file://' "$host_tmp/fm.list")" = 3 ]; then
            copied=1
            break
        fi
    done
    if [ "$copied" = 0 ]; then
        case_failed "$version: Ctrl+A, Ctrl+C left no list of the three files (after $try tries)"
        tail -n 40 "$session/$fm.log" | sed 's/^/    /'
    else
        echo "ok: $version: Ctrl+C (try $try, keys through $keys_protocol) offers $(wl_paste -l | xargs)"
        work=$(mktemp -d "$host_tmp/work.XXXXXX")
        run_tovel "$work"
        check_file_manager_run "$fm: copy"
        check_copies "$fm: copy" "$fm_dir" "$work"

        # The same files cut: tovel is the first to read the list.
        cut=0
        for try in 1 2 3; do
            clear_selection
            press ctrl+x || break
            if offers_file_list; then
                cut=1
                break
            fi
        done
        if [ "$cut" = 0 ]; then
            case_failed "$version: Ctrl+X left no file list (after $try tries)"
        else
            echo "ok: $version: Ctrl+X offers $(wl_paste -l | xargs)"
            work=$(mktemp -d "$host_tmp/work.XXXXXX")
            run_tovel "$work"
            check_file_manager_run "$fm: cut"
            check_copies "$fm: cut" "$fm_dir" "$work"
        fi
    fi
    kill "$FILE_MANAGER_PID" 2>/dev/null || true
    wait "$FILE_MANAGER_PID" 2>/dev/null || true
    FILE_MANAGER_PID=
done

kill -0 "$COMPOSITOR_PID" 2>/dev/null || compositor_failed "$compositor ended during the test"
[ "$failures" -eq 0 ] || fail "$failures case(s) failed"
echo "all cases passed"
