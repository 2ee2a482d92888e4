#!/usr/bin/env bash
# The Linux build and its suite alone: installs what they need (the build's
# packages, and Xvfb with a D-Bus session for the tests of a display that goes
# away and of what a screen reader is told), builds Varnel with its tests in
# build/debug and runs them headless. Exits non-zero when anything fails.
# scripts/test.sh starts with it; the Debian 13 root runs it too.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${linux_test_packages[@]}"

# A warning fails the build, here as in CI: what passes here passes there.
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_WARNINGS_AS_ERRORS=ON
cmake --build build/debug
QT_QPA_PLATFORM=offscreen ctest --test-dir build/debug --output-on-failure --parallel "$(nproc)"
