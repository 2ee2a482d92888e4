# The distribution packages the build and the tests need; sourced by the scripts.
# shellcheck disable=SC2034
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev)
# The Windows leg of the tests: mingw-w64 cross-compiles the core and its
# resources, wine runs the result.
test_packages=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64)
