# Sourced by the scripts: installs the Debian packages the build and the
# tests need, when any is missing.

TOVEL_PACKAGES=(
    cmake g++ make googletest
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64
    xvfb xclip tmux
    python3 python3-pefile
    clang-16 libclang-rt-16-dev
    unicode-data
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
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "${missing[@]}" </dev/null
}

# The project's own Wine prefix, shared by every test; its server is
# stopped when the calling script ends.
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
stop_wine() { wineserver -k 2>/dev/null || true; }
