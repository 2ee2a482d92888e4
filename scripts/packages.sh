# The distribution packages the build and the tests need; sourced by the scripts.
# shellcheck disable=SC2034
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev)
# The Windows leg of the tests: mingw-w64 cross-compiles the core and its
# resources, wine runs the result.
test_packages=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64)
# The Debian package: dpkg-shlibdeps finds its dependencies, for which CPack
# looks the binaries up with file; the tools check what it installs.
package_packages=(dpkg-dev file)
package_test_packages=(desktop-file-utils appstream)
