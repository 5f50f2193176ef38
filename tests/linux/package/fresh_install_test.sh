#!/usr/bin/env bash
# The README's way from a fresh Debian 12 to an installed tovel, followed
# word for word: in a root of bookworm (minbase) that holds only the
# prerequisites the README's one `sudo apt-get install` line lists
# (installed without recommended packages, so that none comes in unlisted),
# its workflow commands build the .deb, the .rpm and the Windows zip from a
# copy of the source, and `apt-get install ./tovel_*.deb` installs the
# package with what it depends on; the installed tovel then runs. The root
# is made once (make_root.sh) and made again when the list changes; the
# package is purged at the end, so that the root keeps only the list.
# Needs root and, for the first run, Debian's mirror.
#
# Usage: fresh_install_test.sh <source folder> <root> <version>
set -euo pipefail
source=$(realpath "$1")
root=$(realpath -m "$2")
version=$3
here=$(cd "$(dirname "$0")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# True when anything is mounted at or below the folder $1.
mounted_below() {
    awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

if [ "${TOVEL_FRESH_INSTALL_INSIDE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || fail "this test needs root (debootstrap, chroot and mounts)"
    for tool in debootstrap unshare chroot tar; do
        command -v "$tool" >/dev/null || fail "$tool is not installed"
    done
    readme=$source/README.md
    mapfile -t lines < <(grep -E '^sudo apt-get install ' "$readme")
    [ ${#lines[@]} -eq 1 ] || fail "README.md has ${#lines[@]} lines that begin with 'sudo apt-get install', not one"
    read -ra packages <<<"${lines[0]#sudo apt-get install }"
    for word in "${packages[@]}"; do
        [[ $word != -* ]] || fail "the README's install line has an option, $word"
    done
    for command in "cmake --workflow --preset linux-packages" "cmake --workflow --preset windows-zip" \
        "sudo apt install ./tovel_*.deb"; do
        grep -qxF "$command" "$readme" || fail "README.md has no line '$command'"
    done
    echo "Prerequisites from README.md: ${packages[*]}"
    "$source/tests/linux/compositors/make_root.sh" "$root" bookworm "${packages[@]}"

    # What is mounted in the root lives in a mount namespace of this test's
    # own and goes with it, however the test ends; the EXIT trap inside
    # unmounts on the ordinary paths too.
    status=0
    TOVEL_FRESH_INSTALL_INSIDE=1 unshare --mount --propagation private --pid --fork --kill-child -- \
        "$0" "$@" || status=$?
    if mounted_below "$root"; then
        fail "mounts are left below $root"
    fi
    exit "$status"
fi

# --- inside the namespace ---
work=/tmp/tovel-source
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
trap 'umount "$root/proc" "$root/dev"' EXIT
! mounted_below "$root$work" || fail "something is mounted below $root$work"
rm -rf "${root:?}$work"
mkdir -p "$root$work"
# The source as it is, committed or not, without its builds.
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$root$work" -xf -

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

started=$(date +%s)
echo "--- cmake --workflow --preset linux-packages"
in_root sh -c "cd $work && cmake --workflow --preset linux-packages" >"$root/tmp/linux-packages.log" 2>&1 ||
    { tail -n 30 "$root/tmp/linux-packages.log"; fail "the linux-packages workflow failed"; }
built=$(date +%s)
echo "--- cmake --workflow --preset windows-zip"
in_root sh -c "cd $work && cmake --workflow --preset windows-zip" >"$root/tmp/windows-zip.log" 2>&1 ||
    { tail -n 30 "$root/tmp/windows-zip.log"; fail "the windows-zip workflow failed"; }
zipped=$(date +%s)
echo "Built in $(( built - started )) s and $(( zipped - built )) s"

for made in "build/linux-packages/tovel_${version}_amd64.deb" "build/linux-packages/tovel-${version}-1.x86_64.rpm" \
    "build/windows-zip/tovel-${version}-win64.zip"; do
    [ -s "$root$work/$made" ] || fail "the workflows made no $made"
    echo "made $made"
done

echo "--- apt-get install ./tovel_${version}_amd64.deb"
in_root sh -c "cd $work/build/linux-packages && DEBIAN_FRONTEND=noninteractive apt-get install -y ./tovel_${version}_amd64.deb" \
    </dev/null || fail "apt-get install of the package failed"
trap 'in_root dpkg --purge tovel >/dev/null || true; umount "$root/proc" "$root/dev"' EXIT
[ "$(in_root dpkg-query -W -f '${Status} ${Version}' tovel)" = "install ok installed $version" ] ||
    fail "the package is not installed and configured: $(in_root dpkg-query -W -f '${Status}' tovel)"

# The installed program: its version, and a run without any display, which
# finds no clipboard and says why.
out=$(in_root /usr/bin/tovel --version) || fail "tovel --version failed"
[ "$(head -n 1 <<<"$out")" = "tovel $version" ] || fail "tovel --version says '$out'"
status=0
run_out=$(in_root sh -c "cd /tmp && tovel" 2>"$root/tmp/run.err") || status=$?
[ "$status" -eq 0 ] || fail "tovel without a display ended with $status"
grep -q '^No files found in clipboard' <<<"$run_out" || fail "tovel without a display wrote '$run_out'"
grep -qx 'Cannot read the clipboard: WAYLAND_DISPLAY is not set; DISPLAY is not set' "$root/tmp/run.err" ||
    fail "tovel without a display wrote on standard error: $(cat "$root/tmp/run.err")"

in_root dpkg --purge tovel >/dev/null
trap 'umount "$root/proc" "$root/dev"' EXIT
rm -rf "${root:?}$work"
echo "fresh install test passed"
