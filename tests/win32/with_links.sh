#!/usr/bin/env bash
# Runs a Windows test program with a folder of Unix symbolic links made for
# it (Wine's CreateSymbolicLinkW makes none), named by TOVEL_LINK_FIXTURE.
# with_links.sh <wine-run> <program> [<argument>...]
set -euo pipefail
wine_run=$1
shift

fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
printf 'target bytes' >"$fixture/target.txt"
mkdir "$fixture/dir"
ln -s target.txt "$fixture/link-to-file"
ln -s dir "$fixture/link-to-dir"
ln -s missing.txt "$fixture/dangling"
ln -s loop "$fixture/loop"

TOVEL_LINK_FIXTURE=$fixture "$wine_run" "$@"
