#!/usr/bin/env bash
# Makes Qt 6.4.2 for 64-bit Windows (mingw-w64, posix threads) available in a
# per-user cache and prints its folder on standard output.
#
#   VARNEL_WINDOWS_QT=<tarball or folder>   use that prebuilt Qt: a folder is
#                                           used where it is, a tarball is
#                                           unpacked into the cache once
#   otherwise                               the cache's copy, or a build of
#                                           Debian's qt6-base source into it
#
# Usage: scripts/windows-qt.sh [--no-build]
#   --no-build   never build Qt: exit with status 2 when none is at hand.
# Messages go to standard error, so `qt=$(scripts/windows-qt.sh)` works.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

no_build=false
[ "${1:-}" = "--no-build" ] && no_build=true

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/varnel"
qt_dir="$cache_root/qt6.4.2-mingw64"
stamp="$qt_dir/.varnel-origin"

say() { echo "windows-qt: $*" >&2; }

# A folder holds a usable Qt when Qt's CMake toolchain file and its DLLs are in it.
is_qt_folder() {
    [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$1/bin/Qt6Core.dll" ]
}

# Names a tarball by its path, size and time, so a changed file is unpacked again.
tarball_identity() {
    stat -c '%n %s %Y' "$(realpath "$1")"
}

unpack_tarball() {
    local tarball=$1 identity
    identity="$(tarball_identity "$tarball")"
    if is_qt_folder "$qt_dir" && [ "$(cat "$stamp" 2>/dev/null)" = "$identity" ]; then
        return 0
    fi
    say "unpacking $tarball into $qt_dir"
    local scratch
    scratch="$(mktemp -d "$cache_root/unpack.XXXXXX")"
    tar -xJf "$tarball" -C "$scratch"
    local unpacked
    unpacked="$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    if [ -z "$unpacked" ] || ! is_qt_folder "$unpacked"; then
        rm -rf "$scratch"
        say "$tarball does not hold a Qt for Windows (no lib/cmake/Qt6/qt.toolchain.cmake, bin/Qt6Core.dll)"
        exit 1
    fi
    echo "$identity" >"$unpacked/.varnel-origin"
    rm -rf "$qt_dir"
    mv "$unpacked" "$qt_dir"
    rmdir "$scratch"
}

# An apt source entry for Debian's source packages, with the same archives and
# suites as the binary ones. Added only when apt cannot find the source yet.
ensure_source_entry() {
    local version=$1
    if apt-get source --print-uris "qt6-base=$version" >/dev/null 2>&1; then
        return 0
    fi
    local entry=/etc/apt/sources.list.d/varnel-deb-src.sources
    say "adding $entry (deb-src for the archives of your deb entries) and running apt-get update"
    local sources=""
    for file in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/ubuntu.sources; do
        [ -f "$file" ] || continue
        # deb822 stanzas: keep those of type deb, as deb-src.
        sources+="$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*(^| )deb( |\n|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file")"
        sources+=$'\n'
    done
    if [ -f /etc/apt/sources.list ]; then
        # One-line entries, written as one stanza each.
        sources+="$(awk '$1 == "deb" {
                options = ""; i = 2
                if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                uri = $i; suite = $(i + 1); components = ""
                for (j = i + 2; j <= NF; j++) components = components " " $j
                printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, components
            }' /etc/apt/sources.list)"
    fi
    if [ -z "${sources//[[:space:]]/}" ]; then
        say "found no deb entries to copy: add a deb-src entry for qt6-base by hand"
        exit 1
    fi
    printf '%s\n' "$sources" | "${as_root[@]}" tee "$entry" >/dev/null
    "${as_root[@]}" apt-get update -qq
}

# Copies what a shipped copy of this Qt must carry: Qt's own licence texts, each
# bundled library's licence with its attribution, and Debian's copyright files
# for Qt's source and for the compiler's run-time libraries.
collect_licences() {
    local source=$1 prefix=$2
    local out="$prefix/LICENSES"
    mkdir -p "$out/3rdparty"
    cp "$source"/LICENSES/*.txt "$out/"
    while IFS= read -r json; do
        local dir name
        dir="$(dirname "$json")"
        name="$(basename "$dir")"
        mkdir -p "$out/3rdparty/$name"
        cp "$json" "$out/3rdparty/$name/"
        grep -o '"LicenseFiles\?" *: *"[^"]*"' "$json" | sed 's/.*: *"\(.*\)"/\1/' | while IFS= read -r file; do
            [ -f "$dir/$file" ] && cp "$dir/$file" "$out/3rdparty/$name/"
        done
    done < <(find "$source/src" -name qt_attribution.json)
    cp "$source/debian/copyright" "$out/debian-qt6-base-copyright.txt"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$out/debian-gcc-mingw-w64-base-copyright.txt"
    cp /usr/share/doc/mingw-w64-common/copyright "$out/debian-mingw-w64-common-copyright.txt"
}

build_from_source() {
    # The Qt for Windows must be the very version of the host's moc, uic and rcc.
    local version
    version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools 2>/dev/null || true)"
    local jobs
    jobs="$(nproc)"
    cat >&2 <<EOF
windows-qt: No Qt for Windows is at hand, so it is built now from Debian's
qt6-base source (${version:-the version of qt6-base-dev-tools}) with mingw-w64.
This takes a while: about 10 minutes on 15 cores, about an hour on two
(here: $jobs), and a few GB of disk space in $cache_root.
It adds to the system:
  - the packages g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools
    cmake ninja-build dpkg-dev, where missing;
  - if apt has no source entry for qt6-base yet, the file
    /etc/apt/sources.list.d/varnel-deb-src.sources (deb-src for the archives
    of your deb entries), followed by apt-get update.
Qt is built into $qt_dir. To use a prebuilt one
instead, set VARNEL_WINDOWS_QT to its tarball or folder.
EOF
    bash "$top/scripts/setup.sh" g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools cmake ninja-build dpkg-dev
    version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)"
    case "$version" in
    6.4.2*) ;;
    *)
        say "the host's Qt tools are $version; this recipe is for Debian's 6.4.2"
        exit 1
        ;;
    esac
    ensure_source_entry "$version"

    local work="$cache_root/qt-build"
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && apt-get source -qq "qt6-base=$version")
    local source
    source="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"

    # The project's own toolchain file: Qt and the program are built with the
    # very same compilers.
    cp "$top/cmake/mingw-w64-x86_64.cmake" "$work/mingw64-posix.cmake"
    local prefix="$work/prefix"
    mkdir -p "$work/build"
    # Debian's dfsg source lacks the tablet library the platform plugin's
    # tablet code includes, and its cross-build patch turns androiddeployqt on.
    # The path maps keep the build folders out of the libraries.
    (cd "$work/build" && "$source/configure" -prefix "$prefix" -qt-host-path /usr -xplatform win32-g++ \
        -release -opensource -confirm-license -nomake examples -nomake tests \
        -no-opengl -no-dbus -no-icu -no-ssl -no-openssl \
        -qt-zlib -qt-pcre -qt-freetype -qt-harfbuzz -qt-libpng -qt-libjpeg \
        -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
        -no-feature-tabletevent -no-feature-zstd -no-feature-androiddeployqt \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/mingw64-posix.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "-DCMAKE_C_FLAGS=-ffile-prefix-map=$source=. -ffile-prefix-map=$work/build=." \
        "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$source=. -ffile-prefix-map=$work/build=.")
    cmake --build "$work/build" --parallel "$jobs"
    cmake --install "$work/build"
    cp "$work/mingw64-posix.cmake" "$prefix/"
    collect_licences "$source" "$prefix"
    echo "built from Debian's qt6-base $version" >"$prefix/.varnel-origin"
    echo "$version" >"$prefix/.varnel-qt-source"
    rm -rf "$qt_dir"
    mv "$prefix" "$qt_dir"
    rm -rf "$work"
    say "Qt for Windows is ready in $qt_dir"
}

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
else
    as_root=(sudo)
fi

mkdir -p "$cache_root"
# One unpacking or build at a time, should two scripts ask at once.
exec 9>"$cache_root/.qt-lock"
flock 9

if [ -n "${VARNEL_WINDOWS_QT:-}" ]; then
    if [ -d "$VARNEL_WINDOWS_QT" ]; then
        if ! is_qt_folder "$VARNEL_WINDOWS_QT"; then
            say "VARNEL_WINDOWS_QT=$VARNEL_WINDOWS_QT is not a Qt for Windows (no lib/cmake/Qt6/qt.toolchain.cmake, bin/Qt6Core.dll)"
            exit 1
        fi
        realpath "$VARNEL_WINDOWS_QT"
        exit 0
    fi
    if [ ! -f "$VARNEL_WINDOWS_QT" ]; then
        say "VARNEL_WINDOWS_QT=$VARNEL_WINDOWS_QT is neither a tarball nor a folder"
        exit 1
    fi
    unpack_tarball "$VARNEL_WINDOWS_QT"
elif ! is_qt_folder "$qt_dir"; then
    $no_build && exit 2
    build_from_source
fi
echo "$qt_dir"
