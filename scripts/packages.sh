# The distribution packages the build and the tests need; sourced by the scripts.
# shellcheck disable=SC2034
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev)
# The Windows program, cross-built with mingw-w64's posix-thread compilers
# against a Qt for Windows, with the host's Qt tools (moc, uic, rcc), zipped,
# and packed into an installer by msitools' wixl, its dates held by faketime.
windows_build_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    qt6-base-dev qt6-base-dev-tools zip wixl msitools faketime)
# The Linux tests take Xvfb, for a display that goes away under a running job
# and for the accessibility test, with a D-Bus session and AT-SPI's bus.
linux_test_packages=(xvfb dbus-daemon dbus-bin at-spi2-core)
# The Windows leg of the tests: wine runs the cross-built programs, a private
# Xvfb display holds their windows, xdotool drives the unzipped program.
test_packages=("${windows_build_packages[@]}" "${linux_test_packages[@]}" wine64 xdotool unzip)
# The Debian package: dpkg-shlibdeps finds its dependencies, for which CPack
# looks the binaries up with file; the tools check what it installs, and
# lintian the package as Debian checks its own.
package_packages=(dpkg-dev file)
metadata_check_packages=(desktop-file-utils appstream)
package_test_packages=("${metadata_check_packages[@]}" lintian)

# The clang of the sanitizer and fuzzing legs: the newest one installed with
# its sanitizer run-times, else the newest the distribution offers. Releases
# carry different ones (Debian 12 has 14 to 16 and 19, Debian 13 17 to 19), so
# no version is named here. Empty when there is none.
sanitizer_clang_version() {
    local n
    for n in $(compgen -c clang++- | sed -n 's/^clang++-\([0-9][0-9]*\)$/\1/p' | sort -rnu); do
        if dpkg-query -W -f='${Status}' "libclang-rt-$n-dev" 2>/dev/null | grep -q 'install ok installed'; then
            echo "$n"
            return
        fi
    done
    for n in $(apt-cache search --names-only '^clang-[0-9]+$' 2>/dev/null | sed -n 's/^clang-\([0-9]*\) .*/\1/p' |
        sort -rnu); do
        if apt-cache show --no-all-versions "clang-$n" "libclang-rt-$n-dev" "llvm-$n" >/dev/null 2>&1; then
            echo "$n"
            return
        fi
    done
}
clang_version="$(sanitizer_clang_version)"
# The sanitizer and fuzzing legs: clang with its sanitizer and libFuzzer
# run-times, llvm's symbolizer for readable stack traces, perl to turn the
# fuzzers' seeds from hex into bytes.
sanitizer_packages=()
if [ -n "$clang_version" ]; then
    sanitizer_packages=("clang-$clang_version" "libclang-rt-$clang_version-dev" "llvm-$clang_version" perl)
fi
