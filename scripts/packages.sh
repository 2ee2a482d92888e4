# The distribution packages the build and the tests need; sourced by the scripts.
# shellcheck disable=SC2034
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev)
# The Windows program, cross-built with mingw-w64's posix-thread compilers
# against a Qt for Windows, with the host's Qt tools (moc, uic, rcc), zipped,
# and packed into an installer by msitools' wixl, its dates held by faketime.
windows_build_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    qt6-base-dev qt6-base-dev-tools zip wixl msitools faketime)
# The Windows leg of the tests: wine runs the cross-built programs, a private
# Xvfb display holds their windows, xdotool drives the unzipped program. The
# Linux tests take Xvfb too, for a display that goes away under a running job,
# and for the accessibility test, with a D-Bus session and AT-SPI's bus.
test_packages=("${windows_build_packages[@]}" wine64 xvfb xdotool unzip dbus-daemon dbus-bin at-spi2-core)
# The Debian package: dpkg-shlibdeps finds its dependencies, for which CPack
# looks the binaries up with file; the tools check what it installs.
package_packages=(dpkg-dev file)
package_test_packages=(desktop-file-utils appstream)
# The sanitizer and fuzzing legs: clang with its sanitizer and libFuzzer
# run-times, llvm's symbolizer for readable stack traces, perl to turn the
# fuzzers' seeds from hex into bytes.
sanitizer_packages=(clang-14 libclang-rt-14-dev llvm-14 perl)
