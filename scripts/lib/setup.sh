# Sourced by the scripts: installs the Debian packages the build and the
# tests need, when any is missing.

TOVEL_PACKAGES=(
    cmake g++ make googletest
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    xvfb xclip tmux libxcb1-dev
    python3 python3-pefile
    clang-16 libclang-rt-16-dev
    pkg-config libwayland-dev sway wl-clipboard xwayland mutter dbus-daemon
    debian-archive-keyring xz-utils
    dpkg-dev groff-base rpm cpio lintian rpmlint
    unicode-data
    strace time
    debootstrap
    dosfstools fusefat mount util-linux
)

ensure_packages() {
    local missing=() p
    for p in "${TOVEL_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Another install may hold the package system's lock: wait for it.
    local apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -q </dev/null
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -q --no-install-recommends \
        "${missing[@]}" </dev/null
}

# The project's own Wine prefix, shared by every test; its server is
# stopped when the calling script ends.
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
stop_wine() { wineserver -k 2>/dev/null || true; }

# run_tests <test preset> <its build folder>: ctest for the preset, where a
# skipped test fails the run. ctest counts a test that exits with its
# SKIP_RETURN_CODE (77 here: a tool it needs is missing) as passed, which
# is right for a quick look but never for the project's own runs: what the
# test could not run is then untested. The message is the test's own words
# on what is missing.
run_tests() {
    local preset=$1 build=$2 out skipped name
    out=$(mktemp)
    ctest --preset "$preset" | tee "$out"
    skipped=$(sed -n 's/^[[:space:]]*[0-9][0-9]* - \(.*\) (Skipped)$/\1/p' "$out")
    rm -f "$out"
    [ -z "$skipped" ] && return 0
    for name in $skipped; do
        echo "FAILED: test $name was skipped; it said:"
        awk -v name="$name" '
            $0 ~ "^[0-9]+/[0-9]+ Test: " name "$" { inside = 1; next }
            inside && /^<end of output>/ { exit }
            inside && seen { print "    " $0 }
            inside && /^-+$/ { seen = 1 }
        ' "$build/Testing/Temporary/LastTest.log"
    done
    return 1
}
