#!/usr/bin/env bash
# tovel.exe pasting a.txt into a folder where a dangling symbolic link holds
# that name: the copy must take a_1.txt, and the link must stay as it was,
# with nothing written through it. Wine shows no such link to Windows
# programs, so this script makes it and looks at it afterwards.
# dangling_link_test.sh <wine-run> <e2e_tests.exe> <tovel.exe>
set -euo pipefail
wine_run=$1 e2e=$2 tovel=$3

work=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$work" "$log"' EXIT
ln -s gone.txt "$work/a.txt"

status=0
"$wine_run" "$e2e" "$tovel" "$work" --gtest_filter='DanglingLink.*' | tee "$log" || status=$?
# A filter that matched nothing would pass too.
if ! grep -q '^\[       OK \] DanglingLink\.' "$log"; then
    echo "FAILED: no DanglingLink test passed"
    status=1
fi
if [ ! -L "$work/a.txt" ] || [ "$(readlink "$work/a.txt")" != gone.txt ]; then
    echo "FAILED: the link a.txt is no longer the link to gone.txt"
    status=1
fi
if [ -e "$work/gone.txt" ] || [ -L "$work/gone.txt" ]; then
    echo "FAILED: the copy was written through the link: gone.txt exists"
    status=1
fi
names=$(cd "$work" && ls -A | tr '\n' ' ')
if [ "$names" != "a.txt a_1.txt " ]; then
    echo "FAILED: the folder holds: $names(expected: a.txt a_1.txt)"
    status=1
fi
exit "$status"
