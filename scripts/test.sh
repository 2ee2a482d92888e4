#!/usr/bin/env bash
# Installs what is missing, builds Varnel with its tests and runs every test
# headless. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${test_packages[@]}" "${sanitizer_packages[@]}"

# A warning fails the build, here as in CI: what passes here passes there.
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNEL_WARNINGS_AS_ERRORS=ON
cmake --build build/debug
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build/debug --output-on-failure --parallel "$(nproc)"

# The suite once more under the sanitizers, the fuzz targets' corpora and the
# tests of threads under ThreadSanitizer, all built by clang.
if [ -n "$clang_version" ] && command -v "clang++-$clang_version" >/dev/null; then
    bash scripts/test-sanitizers.sh
else
    echo "No clang with sanitizer run-times here: the sanitizer and fuzzing legs are left out"
fi

# The Windows side, cross-built and run under wine: the whole program, its
# tests and its zip when a Qt for Windows is at hand, else the core alone.
bash scripts/test-windows.sh

# The Debian package; installed, started and removed again when run as root.
bash scripts/test-package.sh
