# Sourced by the package tests (deb_test.sh, rpm_test.sh): a temporary
# folder with its cleanup, and the checks on a package's files once they
# are extracted below a root folder, the program run from there (never
# installed) against an X server of the test's own.
#
# The caller sets source (the source folder) before sourcing this file.

# shellcheck source=../../../scripts/lib/xvfb.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/xvfb.sh"

tmp=$(realpath "$(mktemp -d)")
xvfb_pid= xclip_pid=
cleanup() {
    if [ -n "$xclip_pid" ]; then kill "$xclip_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# require_tools TOOL...: each one, and what the checks below use; exits
# with a failure naming those that are missing.
require_tools() {
    local missing=() tool
    for tool in "$@" Xvfb xclip groff readelf nm gzip; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        echo "FAILED: not installed: ${missing[*]} (scripts/lib/setup.sh installs them)"
        exit 1
    fi
}

# make_package GENERATOR FILE: cpack ($cpack) for GENERATOR in $build, which must
# make FILE; exits with cpack's log when it does not.
make_package() {
    local generator=$1 package=$2
    rm -f "$package"
    if ! (cd "$build" && "$cpack" -G "$generator") >"$tmp/cpack.log" 2>&1; then
        cat "$tmp/cpack.log"
        fail "cpack -G $generator"
        exit 1
    fi
    if [ ! -f "$package" ]; then
        cat "$tmp/cpack.log"
        fail "cpack made no $package: $(cd "$build" && ls -- *.deb *.rpm 2>/dev/null)"
        exit 1
    fi
}

# expect_wayland_cause PROGRAM WHAT CAUSE: PROGRAM, run with a WAYLAND_DISPLAY
# that no compositor serves and no DISPLAY, ends with status 0 and the one
# cause line "Cannot read the clipboard: CAUSE; DISPLAY is not set".
expect_wayland_cause() {
    local program=$1 what=$2 cause=$3 status=0
    (cd "$tmp/work" && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$tmp" WAYLAND_DISPLAY=tovel-none \
        "$program" >/dev/null 2>"$tmp/err" </dev/null) || status=$?
    printf 'Cannot read the clipboard: %s; DISPLAY is not set\n' "$cause" >"$tmp/err.expected"
    [ "$status" -eq 0 ] || fail "$what exited with $status"
    if ! cmp -s "$tmp/err.expected" "$tmp/err"; then
        fail "$what"
        diff -u "$tmp/err.expected" "$tmp/err" || true
    fi
}

# check_extracted_files ROOT: the program and its module, built for x86-64
# without debugging information; the README, the copyright file and the
# manual page as the source holds them.
check_extracted_files() {
    local root=$1 elf name exported
    local program=$root/usr/bin/tovel module=$root/usr/lib/tovel/libtovel-wayland.so
    for elf in "$program" "$module"; do
        name=${elf#"$root/"}
        LC_ALL=C readelf -h "$elf" | grep 'Machine: *Advanced Micro Devices X86-64' >/dev/null || fail "$name is not x86-64"
        if LC_ALL=C readelf -S "$elf" | grep '\.debug_' >/dev/null; then
            fail "$name carries debugging information"
        fi
    done
    # libwayland-client is the module's alone; the program finds the module
    # from its own place (no RUNPATH, which every start would search), and
    # the module exports its entry point only.
    needed() { LC_ALL=C readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
    [[ " $(needed "$program")" != *" libwayland-client"* ]] ||
        fail "usr/bin/tovel links libwayland-client: $(needed "$program")"
    [[ " $(needed "$module")" == *" libwayland-client.so.0 "* ]] ||
        fail "the module does not link libwayland-client: $(needed "$module")"
    if LC_ALL=C readelf -d "$program" | grep '(RUNPATH)\|(RPATH)' >/dev/null; then
        fail "usr/bin/tovel has a RUNPATH: $(LC_ALL=C readelf -d "$program" | grep 'R.*PATH')"
    fi
    exported=$(nm -D --defined-only "$module" | awk '{ print $3 }' | tr '\n' ' ')
    [ "$exported" = "tovel_read_wayland_selection " ] || fail "the module exports: $exported"

    cmp -s "$root/usr/share/doc/tovel/README.md" "$source/README.md" || fail "README.md differs from the source's"
    cmp -s "$root/usr/share/doc/tovel/copyright" "$source/doc/copyright" || fail "copyright differs from the source's"
    if ! gzip -dc "$root/usr/share/man/man1/tovel.1.gz" >"$tmp/tovel.1"; then
        fail "tovel.1.gz is not gzip"
    fi
    cmp -s "$tmp/tovel.1" "$source/doc/tovel.1" || fail "tovel.1.gz does not hold doc/tovel.1"
    # The page renders with no warning, and names itself.
    groff -man -Tutf8 -ww "$tmp/tovel.1" >"$tmp/tovel.txt" 2>"$tmp/groff.err" || fail "groff failed"
    if [ -s "$tmp/groff.err" ]; then
        cat "$tmp/groff.err"
        fail "groff warned on the manual page"
    fi
    grep -q '^       tovel - copy the files on the desktop clipboard' "$tmp/tovel.txt" || fail "the page's NAME line"
}

# check_extracted_program ROOT VERSION: the program copies two files that
# xclip offers, loads its module when WAYLAND_DISPLAY is set, runs without
# it, and tells its version.
check_extracted_program() {
    local root=$1 version=$2 status
    local program=$root/usr/bin/tovel
    start_xvfb "$tmp" || fail "Xvfb did not start"
    local display=$xvfb_display

    mkdir "$tmp/src" "$tmp/work"
    printf 'alpha\n\000\377 bytes' >"$tmp/src/a.txt"
    printf 'b with a space\r\n' >"$tmp/src/b c.txt"
    printf 'file://%s/src/a.txt\r\nfile://%s/src/b%%20c.txt\r\n' "$tmp" "$tmp" |
        DISPLAY=$display xclip -selection clipboard -t text/uri-list -quiet >/dev/null 2>&1 &
    xclip_pid=$!
    for _ in $(seq 100); do
        DISPLAY=$display xclip -selection clipboard -o -t TARGETS 2>/dev/null | grep -x 'text/uri-list' >/dev/null && break
        sleep 0.1
    done

    status=0
    (cd "$tmp/work" && env -u WAYLAND_DISPLAY DISPLAY="$display" "$program" >"$tmp/out" 2>"$tmp/err" </dev/null) ||
        status=$?
    {
        printf 'Tovel - Clipboard File Copier\n'
        printf -- '---------------------------------------------------------------------------\n'
        printf '\n'
        printf 'Checking clipboard for files...\n'
        printf 'Found 2 file(s) in clipboard:\n'
        printf '  - %s/src/a.txt\n' "$tmp"
        printf '  - %s/src/b c.txt\n' "$tmp"
        printf '\n'
        printf 'Copying to: %s/work\n' "$tmp"
        printf '\342\234\223 Copied: a.txt\n'
        printf '\342\234\223 Copied: b c.txt\n'
    } >"$tmp/expected"
    [ "$status" -eq 0 ] || fail "the extracted tovel exited with $status"
    if ! cmp -s "$tmp/out" "$tmp/expected"; then
        fail "standard output differs"
        diff <(od -c "$tmp/expected") <(od -c "$tmp/out") || true
    fi
    if [ -s "$tmp/err" ]; then
        fail "standard error is not empty"
        cat "$tmp/err"
    fi
    [ "$(cd "$tmp/work" && ls -A | tr '\n' '|')" = "a.txt|b c.txt|" ] || fail "the folder holds: $(ls -A "$tmp/work")"
    cmp -s "$tmp/src/a.txt" "$tmp/work/a.txt" || fail "a.txt differs"
    cmp -s "$tmp/src/b c.txt" "$tmp/work/b c.txt" || fail "b c.txt differs"

    # The extracted program loads its module when WAYLAND_DISPLAY is set:
    # with no compositor behind it, the cause is the connection's, not the
    # module's (no X display either: nothing is found, status 0).
    expect_wayland_cause "$program" "the extracted tovel with WAYLAND_DISPLAY set" \
        'cannot connect to the Wayland compositor "tovel-none"'

    # Without its module the program still runs: Wayland is passed over with
    # the loader's reason, and X11 is asked.
    mkdir -p "$tmp/alone/bin"
    cp "$program" "$tmp/alone/bin/tovel"
    expect_wayland_cause "$tmp/alone/bin/tovel" "tovel without its module" \
        "cannot load the Wayland reader: $tmp/alone/bin/../lib/tovel/libtovel-wayland.so: cannot open shared object file: No such file or directory"

    status=0
    "$program" --version >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
    [ "$status:$(head -n 1 "$tmp/out"):$(cat "$tmp/err")" = "0:tovel $version:" ] ||
        fail "tovel --version: status $status, '$(head -n 1 "$tmp/out")', '$(cat "$tmp/err")'"
}
