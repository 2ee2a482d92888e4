#!/usr/bin/env bash
# The Windows legs of the tests, cross-built with mingw-w64 and run under wine.
#
# With a Qt for Windows at hand (VARNEL_WINDOWS_QT, or the per-user cache that
# scripts/windows-qt.sh fills), the whole program and the test programs that
# make sense on Windows are built against it and run under wine on a private
# Xvfb display; then the zip that scripts/build-windows.sh makes is unpacked
# and driven from outside (tests/windows/zip-end-to-end.sh).
# Without one, only the Qt-free core and its plain C++ tests run, and one line
# says so. This script never builds Qt itself: that takes a while.
# scripts/test.sh runs it; it also runs on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${test_packages[@]}"


qt_status=0
qt="$(bash scripts/windows-qt.sh --no-build)" || qt_status=$?
case $qt_status in
0) ;;
2) qt="" ;;
*) exit "$qt_status" ;;
esac

# A warning fails the build, here as in CI (scripts/test.sh says why).
if [ -n "$qt" ]; then
    build=build/windows
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DVARNEL_WARNINGS_AS_ERRORS=ON
else
    build=build/windows-core
    cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARNEL_BUILD_GUI=OFF \
        -DVARNEL_WARNINGS_AS_ERRORS=ON
fi
cmake --build $build

# Qt's programs need an X display under wine, even on the offscreen platform.
source scripts/wine-prefix.sh
if [ -n "$qt" ]; then
    wine_prefix_start "$PWD/$build/wineprefix" xvfb
else
    wine_prefix_start "$PWD/$build/wineprefix"
fi
# One at a time: the programs of one prefix share one namespace of named pipes,
# so the windows of two test programs at once would meet at the single-instance
# endpoint. Apart from the single-instance test they take seconds in all.
# Now and then wine fails to start a program at all: it ends within
# milliseconds and prints nothing. Such a test gets a second run; one that
# fails again fails the leg, and the first failure stays in the log.
ctest --test-dir $build --output-on-failure --repeat until-pass:2
wine_prefix_stop

if [ -z "$qt" ]; then
    echo "The Windows program was not tested (only the core under wine): no Qt for Windows of the host's Qt version here. Set VARNEL_WINDOWS_QT to its tarball or folder, or run scripts/windows-qt.sh once to build it into the cache (about an hour on two cores)."
    exit 0
fi

# The zip and the installer as shipped, from a build of their own (Release,
# no tests); then again from a second build folder that shares nothing with
# the first but the sources: one commit must give the same bytes.
rm -rf "$build/dist" "$build/dist-again" build/windows-release-again
bash scripts/build-windows.sh --dist "$PWD/$build/dist"
started=$SECONDS
bash scripts/build-windows.sh --dist "$PWD/$build/dist-again" --build build/windows-release-again >/dev/null
echo "The second build of the zip and the installer took $((SECONDS - started)) s."
zip_file="$(ls "$PWD/$build"/dist/Varnel-*-win64.zip)"
msi_file="$(ls "$PWD/$build"/dist/Varnel-*-win64.msi)"
for file in "$zip_file" "$msi_file"; do
    cmp "$file" "$build/dist-again/$(basename "$file")" ||
        { echo "FAIL: two builds of one commit gave two $(basename "$file")" >&2; exit 1; }
done
echo "The zip and the installer are the same bytes from both builds."
rm -rf build/windows-release-again "$build/dist-again"
# What a download may weigh.
size_within() {
    local size
    size=$(stat -c %s "$1")
    [ "$size" -le "$2" ] || { echo "FAIL: $(basename "$1") is $size bytes, more than $2" >&2; exit 1; }
    echo "$(basename "$1"): $size bytes, within $2"
}
# Qt 6.7 and later weigh more: the zip with 6.8.2 is 13.2 MB.
if [ -f "$qt/plugins/styles/qmodernwindowsstyle.dll" ]; then
    size_within "$zip_file" 14000000
    size_within "$msi_file" 15000000
else
    size_within "$zip_file" 12000000
    size_within "$msi_file" 15000000
fi

bash tests/windows/zip-end-to-end.sh "$zip_file" "$PWD/$build/zip-test"
bash tests/windows/msi-end-to-end.sh "$msi_file" "$PWD/$build/msi-test"
