# The distribution packages the build and the tests need; sourced by the scripts.
# shellcheck disable=SC2034
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev)
test_packages=()
