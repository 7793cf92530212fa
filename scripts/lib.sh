# Shared by the project's commands: installing what is missing, building.
# shellcheck shell=bash

TOLLVIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the project needs, by purpose.
TOLLVIK_BUILD_PACKAGES=(build-essential cmake qt6-base-dev libgtest-dev libbenchmark-dev libcli11-dev)
TOLLVIK_TEST_PACKAGES=(ffmpeg dvdauthor libdvdread-dev mjpegtools mkvtoolnix tstools jq xvfb xauth openbox x11-utils
    clang libclang-rt-14-dev clang-tidy clang-format man-db groff-base bash-completion appstream desktop-file-utils)
# scripts/windows: the mingw-w64 cross compiler, googletest's sources to build for
# it, and wine to run the results.
TOLLVIK_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 googletest wine64)

# ensure_packages NAME...: installs the packages that are missing, through
# apt-get when root; otherwise prints the line to run and stops.
ensure_packages() {
    local missing=()
    local name
    for name in "$@"; do
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "These Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ncpu: parallel jobs for builds and checks; TOLLVIK_JOBS caps them on a shared machine.
ncpu() { echo "${TOLLVIK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# build_preset NAME: configures and builds one of CMakePresets.json's presets.
build_preset() {
    local preset=$1
    shift
    (cd "$TOLLVIK_ROOT" && cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" -j "$(ncpu)")
}
