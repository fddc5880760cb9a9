# Shared by scripts/run and scripts/test: install what is missing, then build.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# What building the shell and the converter needs.
BUILD_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libsndfile1-dev libsamplerate0-dev
    ccache      # a second build of the same sources, in any clone, compiles nothing
)

die() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; exit 1; }

# Installs the Debian packages among "$@" that are not installed yet; a second
# run finds them all and touches nothing.
ensure_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    command -v apt-get >/dev/null || die "apt-get not found; install these packages by hand: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "run as root or install sudo to install: ${missing[*]}"
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq || die "apt-get update failed; check the network and the package sources"
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" \
        || die "could not install: ${missing[*]}"
}

# Sets COMPILER_LAUNCHER, once the packages are installed: compiling through
# ccache, keyed on paths relative to the checkout, a fresh clone elsewhere
# reuses what an earlier build of the same sources compiled.
use_ccache() {
    COMPILER_LAUNCHER=()
    command -v ccache >/dev/null || return 0
    export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true
    COMPILER_LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
}

# Configures (cheap when nothing changed) and builds incrementally; the
# arguments are cmake options, which both scripts always pass in full since
# they share the build folder.
build() {
    use_ccache
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "${COMPILER_LAUNCHER[@]}" "$@" >/dev/null \
        || die "cmake could not configure the build (see the messages above)"
    cmake --build "$BUILD_DIR" --parallel "$(nproc)" || die "the build failed"
}
