#!/usr/bin/env bash
# Builds Varnel for 64-bit Windows from Linux and writes
# dist/Varnel-<file version>-win64.zip: the program, the Qt libraries and
# plugins it loads, the compiler's run-time libraries (all stripped), the
# licence texts and a read-me. Unpacked into any folder, it runs on Windows 10
# (1703 or later) and 11 with nothing else installed. Beside it,
# dist/Varnel-<file version>-win64.msi installs the same files for the user
# alone (scripts/make-msi.sh), with the program built as an installed one.
# One commit gives the same bytes: every date in them is SOURCE_DATE_EPOCH,
# the commit's time unless it is set.
# Qt for Windows comes from scripts/windows-qt.sh: VARNEL_WINDOWS_QT, the
# per-user cache, or else a build from Debian's source (which takes a while).
# Usage: scripts/build-windows.sh [--dist <folder>] [--build <folder>]
#        (defaults: dist, build/windows-release)
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"

dist="$top/dist"
build="$top/build/windows-release"
while [ $# -ge 2 ]; do
    case $1 in
    --dist) mkdir -p "$2" && dist="$(cd "$2" && pwd)" ;;
    --build) mkdir -p "$2" && build="$(cd "$2" && pwd)" ;;
    *) echo "usage: $0 [--dist <folder>] [--build <folder>]" >&2 && exit 2 ;;
    esac
    shift 2
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 0)"
fi
# The linker and strip date the PE headers with it, rcc the resources.
export SOURCE_DATE_EPOCH

source scripts/packages.sh
bash scripts/setup.sh "${windows_build_packages[@]}"
qt="$(bash scripts/windows-qt.sh)"

# A warning fails the build, whether the test command or CI runs it or you do.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DVARNEL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target Varnel VarnelInstalled

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="Varnel-$version-win64"
stage="$build/zip/$name"
rm -rf "$build/zip"
mkdir -p "$stage/platforms" "$stage/styles"

cp "$build/bin/Varnel.exe" "$stage/"
for module in Core Gui Widgets Network; do
    cp "$qt/bin/Qt6$module.dll" "$stage/"
done
# The program draws only PNG pictures, which Qt reads without a plugin.
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
# Qt's Windows style: renamed in Qt 6.7.
style=""
for candidate in qmodernwindowsstyle qwindowsvistastyle; do
    [ -f "$qt/plugins/styles/$candidate.dll" ] && style=$candidate && break
done
[ -n "$style" ] || { echo "build-windows: $qt has no Windows style plugin" >&2; exit 1; }
cp "$qt/plugins/styles/$style.dll" "$stage/styles/"
# Where the toolchain file says the compiler's run-time DLLs are.
IFS=';' read -r -a runtime_dirs <<<"$(sed -n 's/^VARNEL_MINGW_RUNTIME_DIRS:INTERNAL=//p' "$build/CMakeCache.txt")"
[ ${#runtime_dirs[@]} -gt 0 ] || { echo "build-windows: the build names no run-time folders" >&2; exit 1; }
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    found=""
    for dir in "${runtime_dirs[@]}"; do
        [ -f "$dir/$dll" ] && found="$dir/$dll" && break
    done
    [ -n "$found" ] || { echo "build-windows: $dll not found in ${runtime_dirs[*]}" >&2; exit 1; }
    cp "$found" "$stage/"
done
# Nothing of the symbol tables is needed to run; strip also dates each header.
find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-all {} +

# Every DLL a shipped file imports is either shipped or one of Windows' own
# (as wine provides them): otherwise the zip would not run on a bare machine.
system_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
missing=()
while IFS= read -r dll; do
    lower="${dll,,}"
    if [ -z "$(find "$stage" -maxdepth 1 -iname "$dll" -print -quit)" ] && [ ! -f "$system_dlls/$lower" ] \
        && [[ "$lower" != api-ms-win-* ]]; then
        missing+=("$dll")
    fi
done < <(find "$stage" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-objdump -p {} + \
    | sed -n 's/^\s*DLL Name: //p' | sort -u)
if [ ${#missing[@]} -gt 0 ]; then
    echo "build-windows: the program needs DLLs the zip does not hold: ${missing[*]}" >&2
    exit 1
fi

cp -r "$qt/LICENSES" "$stage/LICENSES"
[ -f LICENSE ] && cp LICENSE "$stage/LICENSE.txt"
# What the read-me says of the Qt and the compiler it ships: the Qt for
# Windows has the host's version, and was built on this release with its
# mingw-w64 (scripts/windows-qt.sh).
qt_version="$(sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$qt/lib/cmake/Qt6/Qt6ConfigVersionImpl.cmake")"
qt_source="$(cat "$qt/.varnel-qt-source" 2>/dev/null ||
    dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)"
gcc_major="$(x86_64-w64-mingw32-gcc-posix -dumpversion | sed 's/[^0-9].*//')"
debian_release="$(. /etc/os-release && echo "${VERSION_ID:-$VERSION_CODENAME}")"
if [ -f "$qt/.varnel-qt-configure" ]; then
    qt_configure="$(fold -s -w 68 <"$qt/.varnel-qt-configure" | sed 's/ *$//; s/^/  /')"
else
    qt_configure="  -release -opensource -xplatform win32-g++ -no-opengl -no-dbus -no-icu
  -no-ssl -no-openssl -qt-zlib -qt-pcre -qt-freetype -qt-harfbuzz
  -qt-libpng -qt-libjpeg -no-feature-sql -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent
  -no-feature-zstd -no-feature-androiddeployqt"
fi
# Windows' own editors read CR LF best.
sed 's/$/\r/' >"$stage/README.txt" <<EOF
Varnel $version for 64-bit Windows
$(printf '%*s' $((${#version} + 26)) '' | tr ' ' '=')

Varnel joins files end to end: field logs, GNSS strings, tide logs and
survey tables that arrive in pieces become one file, byte for byte.

Running it
----------
Varnel runs on 64-bit Windows 10, version 1703 or later, and Windows 11.
Install it with Varnel-$version-win64.msi (for you alone; no administrator
needed; it adds Varnel to the Start menu and to the installed programs, where
it is also removed), or run it from the zip without installing: unpack the
folder anywhere and start Varnel.exe.

Varnel keeps its window's place and size, and the folder its file dialog
starts in, in a file Varnel.xml; delete that file to start afresh. The
installed Varnel keeps it in %LOCALAPPDATA%\\Varnel\\, which uninstalling
leaves alone. Unpacked from the zip, Varnel keeps it beside Varnel.exe, or,
where it cannot write there (in Program Files, say), in %LOCALAPPDATA%\\Varnel\\
too. To remove an unpacked Varnel, delete its folder.

What the folder holds
---------------------
Varnel.exe                      the program
Qt6Core.dll, Qt6Gui.dll,        Qt $qt_version, the toolkit Varnel's windows are
Qt6Widgets.dll, Qt6Network.dll  made with
platforms\\qwindows.dll,
styles\\$style.dll
libstdc++-6.dll,                the run-time libraries of the compiler
libgcc_s_seh-1.dll,             (GCC $gcc_major, mingw-w64)
libwinpthread-1.dll
LICENSES\\                       the licence texts of all of the above

Qt and the other libraries
--------------------------
Qt is used under the GNU Lesser General Public License, version 3
(LICENSES\\LGPL-3.0-only.txt; Qt's other licence texts are beside it). These
Qt libraries are Qt $qt_version built without changes from Debian's qt6-base
$qt_source source package (Debian $debian_release), cross-compiled on Debian with
Debian's mingw-w64 (GCC $gcc_major, posix threads), release build, configured with
$qt_configure
Get the source with "apt-get source qt6-base=$qt_source" on Debian or from
https://snapshot.debian.org/package/qt6-base/. Varnel's sources carry the
script that repeats this build (scripts/windows-qt.sh). You may replace the
Qt DLLs in this folder with your own build of Qt $qt_version made the same way.

Qt has zlib, PCRE2, FreeType, HarfBuzz, libpng, libjpeg, double-conversion,
md4c, tinycbor and some smaller sources built in; their licences and
attributions are in LICENSES\\3rdparty\\. Debian's copyright files are in
LICENSES\\ too: for qt6-base (the whole Qt source), for gcc-mingw-w64-base
(libstdc++ and libgcc_s: GPL 3 with the GCC Runtime Library Exception) and
for mingw-w64-common (libwinpthread).
EOF

# The same dates, modes and order in every build.
fix_dates_and_modes() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod 0644 {} +
    find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}
fix_dates_and_modes "$build/zip"

mkdir -p "$dist"
zip_file="$dist/$name.zip"
rm -f "$zip_file"
(cd "$build/zip" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -9 -X -D -@ "$zip_file")
echo "Wrote $zip_file ($(du -k "$zip_file" | cut -f1) KiB; $(du -sk "$stage" | cut -f1) KiB unpacked)"

# The installer: the same folder, with the program built as an installed one.
msi_stage="$build/msi/$name"
rm -rf "$build/msi"
mkdir -p "$build/msi"
cp -a "$stage" "$msi_stage"
cp "$build/bin/installed/Varnel.exe" "$msi_stage/Varnel.exe"
x86_64-w64-mingw32-strip --strip-all "$msi_stage/Varnel.exe"
fix_dates_and_modes "$build/msi"
msi_file="$dist/$name.msi"
bash scripts/make-msi.sh "$msi_stage" "$version" resources/icons/varnel.ico \
    "$(head -n 1 LICENSE 2>/dev/null || echo "MIT License")" "$msi_file"
echo "Wrote $msi_file ($(du -k "$msi_file" | cut -f1) KiB)"
