#!/usr/bin/env bash
# tovel.exe copying into a folder on a disk too small for its sources: a
# 1 MiB tmpfs mounted for this test alone (mounting needs root).
# full_disk_test.sh <wine-run> <e2e_tests.exe> <tovel.exe>
set -euo pipefail
wine_run=$1 e2e=$2 tovel=$3

disk=$(mktemp -d)
if ! mount -t tmpfs -o size=1m,mode=0777 tovel-full-disk "$disk"; then
    echo "FAILED: cannot mount a 1 MiB tmpfs on $disk (the test needs root)"
    rmdir "$disk"
    exit 1
fi
cleanup() {
    umount "$disk" || true
    rmdir "$disk" || true
}
trap cleanup EXIT

status=0
"$wine_run" "$e2e" "$tovel" "$disk" --gtest_filter='FullDisk.*' | tee "$disk.log" || status=$?
# A filter that matched nothing would pass too.
if ! grep -q '^\[       OK \] FullDisk\.' "$disk.log"; then
    echo "FAILED: no FullDisk test passed"
    status=1
fi
rm -f "$disk.log"
exit "$status"
