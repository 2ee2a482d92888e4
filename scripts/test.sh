#!/usr/bin/env bash
# Installs what is missing, builds Varnel with its tests and runs every test
# headless. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${test_packages[@]}" "${sanitizer_packages[@]}"

bash scripts/test-linux.sh
export QT_QPA_PLATFORM=offscreen

# The program once more as CMake users build it, with CMake's default
# generator and in parallel: a file one target makes and another needs must
# be ordered by the targets, which Ninja alone would forgive.
env -u CMAKE_GENERATOR cmake -S . -B build/default-generator -DVARNEL_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/default-generator --parallel "$(nproc)" --target Varnel tst_versionresource >/dev/null
echo "The program builds with CMake's default generator too."

# The suite once more under the sanitizers, the fuzz targets' corpora and the
# tests of threads under ThreadSanitizer, all built by clang.
if [ -n "$clang_version" ] && command -v "clang++-$clang_version" >/dev/null; then
    bash scripts/test-sanitizers.sh
else
    echo "No clang with sanitizer run-times here: the sanitizer and fuzzing legs are left out"
fi

# The Linux build and suite on Debian 13 as well, in a fresh root of
# its own (scripts/test-debian13.sh says how).
bash scripts/test-debian13.sh

# The Windows side, cross-built and run under wine: the whole program, its
# tests and its zip when a Qt for Windows is at hand, else the core alone.
bash scripts/test-windows.sh

# The Debian package; installed, started and removed again when run as root.
bash scripts/test-package.sh
