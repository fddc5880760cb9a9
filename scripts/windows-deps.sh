# The converter's audio libraries for 64-bit Windows: libsndfile with its
# codecs (libogg, libvorbis, FLAC, Opus) and libsamplerate, built with
# mingw-w64 from Debian's own source packages, at the versions the Linux build
# links. Sourced by scripts/test-windows, which calls
#   build_windows_deps WORK_DIR PREFIX TOOLCHAIN_FILE
# Everything lands in PREFIX: static libraries for the BSD-licensed ones,
# libsndfile as a DLL (bin/libsndfile.dll) with the codecs linked in, pkg-config
# files, and each library's licence under share/licenses/. A stamp per library
# names its version and the recipe that built it: a second run builds nothing.
# shellcheck shell=bash

# Debian's source package, the installed package whose version is taken, and
# the lane it builds in, in build order. Lanes 1 and 2 build side by side (in
# each, a library comes after those it links: libogg before the codecs that
# use it), lane 3 after both: libsndfile links them all.
WINDOWS_DEPS=(
    "libogg libogg-dev 1"
    "libvorbis libvorbis-dev 1"
    "flac libflac-dev 1"
    "opus libopus-dev 2"
    "libsamplerate libsamplerate0-dev 2"
    "libsndfile libsndfile1-dev 3"
)
# What the recipes need beyond the Windows build itself.
WINDOWS_DEPS_PACKAGES=(
    libogg-dev libvorbis-dev libflac-dev libopus-dev libsamplerate0-dev libsndfile1-dev
    dpkg-dev      # dpkg-source unpacks the source packages with Debian's patches
    make          # Opus builds with its autotools scripts
    python3       # libsndfile's DLL build writes its list of exports with it
)

# A private apt for source packages: its own source list, parts folder, lists
# and cache under WORK_DIR/apt, so that the machine's apt configuration and
# state are never touched. apt checks every file it fetches against Debian's
# signed index (the keyring below), as for any package.
_deps_apt() {
    local apt=$DEPS_WORK/apt
    apt-get -q -o Dir::Etc::SourceList="$apt/sources.list" \
        -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" \
        -o Dir::Cache="$apt/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

_deps_fetch() { # source-package=version...
    local apt=$DEPS_WORK/apt
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$DEPS_WORK/sources"
    : >"$apt/sources.list"
    cat >"$apt/sources.list.d/debian.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    _deps_apt update >/dev/null || die "cannot read Debian's source index (network?)"
    (cd "$DEPS_WORK/sources" && _deps_apt source --download-only "$@" >/dev/null) \
        || die "cannot fetch the source packages $*"
}

# Unpacks the source package into a fresh folder, Debian's patches applied.
# apt has checked the files already; dpkg-source has no maintainer keys to
# check the .dsc signature with and would only say so.
_deps_unpack() { # package version -> prints the folder
    local dsc=$DEPS_WORK/sources/${1}_${2#*:}.dsc dir=$DEPS_WORK/src/$1
    rm -rf "$dir"
    mkdir -p "$DEPS_WORK/src"
    dpkg-source --no-check -q -x "$dsc" "$dir" >/dev/null || die "cannot unpack $dsc"
    echo "$dir"
}

# Configure, build and install one CMake project into the prefix, as static
# libraries unless told otherwise, without programs, tests, docs or examples.
_deps_cmake() { # source-dir build-name cmake-options...
    local src=$1 name=$2
    shift 2
    local bld=$DEPS_WORK/build/$name
    rm -rf "$bld" && mkdir -p "$bld"
    cmake -S "$src" -B "$bld" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$DEPS_TOOLCHAIN" -DVELDRAN_WINDOWS_DEPS="$DEPS_PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS_PREFIX" \
        -DCMAKE_PREFIX_PATH="$DEPS_PREFIX" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
        "$@" >"$bld.log" 2>&1 || { tail -30 "$bld.log"; die "cannot configure $name"; }
    cmake --build "$bld" --parallel "$(nproc)" >>"$bld.log" 2>&1 \
        || { tail -30 "$bld.log"; die "cannot build $name"; }
    cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -30 "$bld.log"; die "cannot install $name"; }
}

_deps_licence() { # name file...
    mkdir -p "$DEPS_PREFIX/share/licenses"
    local name=$1
    shift
    cat "$@" >"$DEPS_PREFIX/share/licenses/$name.txt"
}

# One recipe per source package; $1 is the unpacked source.
_deps_recipe_libogg() {
    _deps_cmake "$1" libogg -DINSTALL_DOCS=OFF
    _deps_licence libogg "$1/COPYING"
}
_deps_recipe_libvorbis() {
    _deps_cmake "$1" libvorbis
    _deps_licence libvorbis "$1/COPYING"
}
_deps_recipe_flac() {
    # Without _FORTIFY_SOURCE and the stack protector, which would need
    # libssp at every link that takes libFLAC in.
    _deps_cmake "$1" flac -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=ON \
        -DWITH_FORTIFY_SOURCE=OFF -DWITH_STACK_PROTECTOR=OFF
    _deps_licence flac "$1/COPYING.Xiph"
}
_deps_recipe_opus() {
    # The source tarball lacks files Opus's CMake build needs; its autotools
    # build is complete. _FORTIFY_SOURCE set to 0 keeps configure from
    # turning it on, which would need libssp at every link.
    local bld=$DEPS_WORK/build/opus
    rm -rf "$bld" && mkdir -p "$bld"
    (cd "$bld" && "$1/configure" --host=x86_64-w64-mingw32 --prefix="$DEPS_PREFIX" \
        CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2 -D_FORTIFY_SOURCE=0" \
        --disable-shared --enable-static --disable-doc --disable-extra-programs \
        --disable-dependency-tracking \
        && make -j"$(nproc)" && make install) >"$bld.log" 2>&1 \
        || { tail -30 "$bld.log"; die "cannot build opus"; }
    _deps_licence opus "$1/COPYING"
}
_deps_recipe_libsamplerate() {
    _deps_cmake "$1" libsamplerate -DLIBSAMPLERATE_EXAMPLES=OFF -DLIBSAMPLERATE_INSTALL=ON
    _deps_licence libsamplerate "$1/COPYING"
}
_deps_recipe_libsndfile() {
    # A DLL (the LGPL lets users replace it) with the codecs linked in; the
    # static FLAC's headers need FLAC__NO_DLL. No MPEG: Debian's libmpg123
    # and LAME are not built here, and banks hold no MP3.
    _deps_cmake "$1" libsndfile -DBUILD_SHARED_LIBS=ON \
        -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
        -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DENABLE_PACKAGE_CONFIG=ON \
        -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" \
        -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -static"
    grep -q "define HAVE_EXTERNAL_XIPH_LIBS 1" "$DEPS_WORK/build/libsndfile/src/config.h" \
        || die "libsndfile was configured without its codecs (see $DEPS_WORK/build/libsndfile.log)"
    _deps_licence libsndfile "$1/COPYING"
}

# Builds the libraries of `lane` among the entries "package version recipe".
_deps_lane() { # lane entry...
    local lane=$1 entry package version recipe wanted_lane src
    shift
    for entry in "$@"; do
        read -r package version recipe wanted_lane <<<"$entry"
        [ "$wanted_lane" = "$lane" ] || continue
        echo "Building $package $version for Windows"
        src=$(_deps_unpack "$package" "$version") || exit 1
        "_deps_recipe_$package" "$src"
        echo "$version $recipe" >"$DEPS_PREFIX/stamps/$package"
    done
}

build_windows_deps() { # work-dir prefix toolchain-file
    DEPS_WORK=$1 DEPS_PREFIX=$2 DEPS_TOOLCHAIN=$3
    local stamps=$DEPS_PREFIX/stamps entry package dev lane version recipe stamp
    local wanted=() todo=() rebuild=0
    mkdir -p "$stamps"
    # The stamp holds the version and a digest of the recipe and toolchain:
    # a library is rebuilt when either changes, and so is every library after
    # it, which may link it.
    for entry in "${WINDOWS_DEPS[@]}"; do
        read -r package dev lane <<<"$entry"
        version=$(dpkg-query -W -f='${source:Version}' "$dev") || die "$dev is not installed"
        recipe=$({ declare -f "_deps_recipe_$package" _deps_cmake; cat "$DEPS_TOOLCHAIN"; } |
            sha256sum | cut -d' ' -f1)
        stamp="$stamps/$package"
        if [ $rebuild = 1 ] || [ "$(cat "$stamp" 2>/dev/null)" != "$version $recipe" ]; then
            rebuild=1
            rm -f "$stamp"
            todo+=("$package $version $recipe $lane")
            [ -f "$DEPS_WORK/sources/${package}_${version#*:}.dsc" ] || wanted+=("$package=$version")
        fi
    done
    [ ${#todo[@]} -eq 0 ] && return 0

    [ ${#wanted[@]} -eq 0 ] || _deps_fetch "${wanted[@]}"
    local start=$SECONDS
    local lanes=() failed=0 pid
    _deps_lane 1 "${todo[@]}" &
    lanes+=($!)
    _deps_lane 2 "${todo[@]}" &
    lanes+=($!)
    for pid in "${lanes[@]}"; do
        wait "$pid" || failed=1
    done
    [ $failed = 0 ] || die "the Windows audio libraries failed to build (see above)"
    _deps_lane 3 "${todo[@]}"
    rm -rf "$DEPS_WORK/src" "$DEPS_WORK/build"
    echo "Windows audio libraries built in $((SECONDS - start)) s"
}
