#!/usr/bin/env bash
# Makes the root file system in which the compositors' tests run today's
# sway and KWin: Debian's unstable suite, minbase, with sway, KWin,
# wl-clipboard, the file managers PCManFM, Nautilus and Dolphin (with Qt's
# Wayland shells), xkbcli for a keymap and a session bus, and no
# recommended packages. debootstrap makes the bare minbase; the rest is
# installed by apt inside it (debootstrap's --include of a desktop stack
# fails in its second stage). It is made once and reused while
# its stamp names the same packages; a root whose making was cut short is
# never taken for a whole one (it is made under another name and renamed).
# Needs root and Debian's mirror. Given a suite and packages, it makes that
# root instead, in the same way (the fresh install's test makes bookworm
# with only the build's prerequisites).
# Usage: make_root.sh ROOT [SUITE PACKAGE...]
set -euo pipefail
root=$1
suite=sid
packages=(sway wl-clipboard kwin-wayland pcmanfm nautilus dolphin qt6-wayland libxkbcommon-tools dbus-daemon)
if [ "$1" != --install ] && [ $# -ge 3 ]; then
    suite=$2
    packages=("${@:3}")
fi
mirror=${TOVEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
stamp=$root.stamp
want="$suite ${packages[*]}"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# make_root.sh --install ROOT PACKAGE...: the packages into ROOT, with
# ROOT's /dev and /proc mounted for apt (in the namespace made below). The
# mirror may serve a suite whose Release has passed its Valid-Until date (a
# stale mirror, or this machine's clock): the signatures are still checked.
if [ "$1" = --install ]; then
    target=$2
    shift 2
    mount --bind /dev "$target/dev"
    mount -t proc proc "$target/proc"
    trap 'umount "$target/proc" "$target/dev"' EXIT
    apt=(apt-get -q -o Acquire::Check-Valid-Until=false -o DPkg::Options::=--force-unsafe-io)
    chroot "$target" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update
    chroot "$target" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "$@"
    chroot "$target" apt-get clean
    exit 0
fi

[ "$(id -u)" -eq 0 ] || fail "making the compositors' root file system needs root"
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/lib/setup.sh installs it)"
command -v unshare >/dev/null || fail "unshare is not installed"

mkdir -p "$(dirname "$root")"
# Two tests, or two runs by hand, may ask at once: one makes it, the other waits.
exec 9> "$root.lock"
flock 9

if [ -d "$root" ] && [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$want" ]; then
    echo "Reusing $root ($(sed -n 2p "$stamp"))"
    exit 0
fi

# True when anything is mounted at or below the folder $1: then it is left
# alone rather than removed through the mount.
mounted_below() {
    local dir
    dir=$(realpath -m "$1")
    awk -v dir="$dir" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo
}

partial=$root.partial
for dir in "$root" "$partial"; do
    ! mounted_below "$dir" || fail "something is mounted below $dir; unmount it first"
done
rm -rf "$partial" "$root" "$stamp"

started=$(date +%s)
echo "Making $root: debootstrap --variant=minbase $suite from $mirror, then ${packages[*]}"
if ! debootstrap --variant=minbase "$suite" "$partial" "$mirror" > "$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    fail "debootstrap of $suite from $mirror failed (no network, or the mirror is unreachable?); log in $root.log"
fi
bootstrapped=$(date +%s)

# apt runs in the new root in a mount namespace of its own (this script
# again, below), so that the /dev and /proc it needs vanish with it whatever
# ends it.
if ! unshare --mount --propagation private -- "$0" --install "$partial" "${packages[@]}" \
    < /dev/null >> "$root.log" 2>&1; then
    tail -n 20 "$root.log" >&2
    fail "installing ${packages[*]} from $mirror into $partial failed; log in $root.log"
fi

versions=$(chroot "$partial" dpkg-query -W -f '${Package} ${Version}, ' "${packages[@]}")
mv "$partial" "$root"
printf '%s\n%s\n' "$want" "${versions%, }" > "$stamp"
now=$(date +%s)
echo "Made $root in $(( now - started )) s (debootstrap $(( bootstrapped - started )) s, the packages" \
    "$(( now - bootstrapped )) s; $(du -sh "$root" | cut -f1)): ${versions%, }"
