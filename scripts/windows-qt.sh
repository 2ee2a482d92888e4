#!/usr/bin/env bash
# Makes Qt for 64-bit Windows (mingw-w64, posix threads) available in a
# per-user cache and prints its folder on standard output. It is the very
# version of the host's Qt: the Windows program's moc, uic and rcc are the
# host's. The recipe knows Debian 12's Qt 6.4.2 and Debian 13's 6.8.2.
#
#   VARNEL_WINDOWS_QT=<tarball or folder>   use that prebuilt Qt: a folder is
#                                           used where it is, a tarball is
#                                           unpacked into the cache once
#   otherwise                               the cache's copy, or a build of
#                                           Debian's qt6-base source into it
#
# Usage: scripts/windows-qt.sh [--no-build]
#   --no-build   never build Qt: exit with status 2 when none of the host's
#                version is at hand.
# Messages go to standard error, so `qt=$(scripts/windows-qt.sh)` works.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

no_build=false
[ "${1:-}" = "--no-build" ] && no_build=true

say() { echo "windows-qt: $*" >&2; }

# The version of the Qt whose CMake package is in the folder <cmake>/Qt6.
qt_version_in() {
    { cat "$1/Qt6/Qt6ConfigVersionImpl.cmake" "$1/Qt6/Qt6ConfigVersion.cmake" 2>/dev/null || true; } |
        sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' | head -n 1
}
qt_version_of() { qt_version_in "$1/lib/cmake"; }
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
host_qt="$(qt_version_in "$host_cmake")"
if [ -z "$host_qt" ]; then
    bash "$top/scripts/setup.sh" qt6-base-dev qt6-base-dev-tools >&2
    host_qt="$(qt_version_in "$host_cmake")"
fi
[ -n "$host_qt" ] || { say "found no Qt 6 on this system"; exit 1; }

cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/varnel"
qt_dir="$cache_root/qt$host_qt-mingw64"

# A folder holds a usable Qt when Qt's CMake toolchain file and its DLLs are in it.
is_qt_folder() {
    [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$1/bin/Qt6Core.dll" ]
}

# Names a tarball by its path, size and time, so a changed file is unpacked again.
tarball_identity() {
    stat -c '%n %s %Y' "$(realpath "$1")"
}

# Unpacks a tarball into the cache, once, into the folder of the Qt version it
# holds, and prints that folder.
unpack_tarball() {
    local tarball=$1 identity folder
    identity="$(tarball_identity "$tarball")"
    for folder in "$cache_root"/qt*-mingw64; do
        if is_qt_folder "$folder" && [ "$(cat "$folder/.varnel-origin" 2>/dev/null)" = "$identity" ]; then
            echo "$folder"
            return 0
        fi
    done
    say "unpacking $tarball into $cache_root"
    local scratch
    scratch="$(mktemp -d "$cache_root/unpack.XXXXXX")"
    tar -xJf "$tarball" -C "$scratch"
    local unpacked version
    unpacked="$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
    version="$(qt_version_of "$unpacked")"
    if [ -z "$unpacked" ] || ! is_qt_folder "$unpacked" || [ -z "$version" ]; then
        rm -rf "$scratch"
        say "$tarball does not hold a Qt for Windows (no lib/cmake/Qt6/qt.toolchain.cmake, bin/Qt6Core.dll)"
        exit 1
    fi
    echo "$identity" >"$unpacked/.varnel-origin"
    folder="$cache_root/qt$version-mingw64"
    rm -rf "$folder"
    mv "$unpacked" "$folder"
    rmdir "$scratch"
    echo "$folder"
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
        # One entry or a list of them; a file or a list of files, or none.
        tr '\n' ' ' <"$json" | { grep -o '"LicenseFiles\?" *: *\(\[[^]]*\]\|"[^"]*"\)' || true; } |
            sed 's/^"LicenseFiles\?" *: *//' | { grep -o '"[^"]*"' || true; } | tr -d '"' |
            while IFS= read -r file; do
                if [ -f "$dir/$file" ]; then
                    cp "$dir/$file" "$out/3rdparty/$name/"
                fi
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
    # From 6.8 on, Qt's TLS backend for Windows is built unless told not to.
    local version_options=()
    case "$version" in
    6.4.2*) ;;
    6.8.*) version_options=(-no-feature-schannel) ;;
    *)
        say "the host's Qt tools are $version; this recipe is for Debian's 6.4.2 and 6.8.2"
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
    local options=(-release -opensource -xplatform win32-g++ -no-opengl -no-dbus -no-icu
        -no-ssl -no-openssl -qt-zlib -qt-pcre -qt-freetype -qt-harfbuzz
        -qt-libpng -qt-libjpeg -no-feature-sql -no-feature-printsupport
        -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
        -no-feature-zstd -no-feature-androiddeployqt "${version_options[@]}")
    (cd "$work/build" && "$source/configure" -prefix "$prefix" -qt-host-path /usr -confirm-license \
        -nomake examples -nomake tests "${options[@]}" \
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
    # For the read-me that ships with the program.
    echo "${options[*]}" >"$prefix/.varnel-qt-configure"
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
        given="$(realpath "$VARNEL_WINDOWS_QT")"
    elif [ -f "$VARNEL_WINDOWS_QT" ]; then
        given="$(unpack_tarball "$VARNEL_WINDOWS_QT")"
    else
        say "VARNEL_WINDOWS_QT=$VARNEL_WINDOWS_QT is neither a tarball nor a folder"
        exit 1
    fi
    given_qt="$(qt_version_of "$given")"
    if [ "$given_qt" = "$host_qt" ]; then
        echo "$given"
        exit 0
    fi
    say "VARNEL_WINDOWS_QT holds Qt ${given_qt:-of an unknown version}, but the host's Qt tools are $host_qt; it is not used"
fi
if ! is_qt_folder "$qt_dir"; then
    $no_build && exit 2
    build_from_source
fi
echo "$qt_dir"
