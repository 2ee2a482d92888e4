#!/usr/bin/env bash
# Cross-builds the core library and its plain C++ tests for 64-bit Windows with
# mingw-w64 and runs them under wine: the Win32 file layer, the job, the
# locale's separator and the program's own version resource. There is no Qt
# for Windows here, so the windows themselves are not part of this leg.
# scripts/test.sh runs it; it also runs on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh cmake ninja-build "${test_packages[@]}"

warnings_as_errors=OFF
[ "${CI:-}" = "true" ] && warnings_as_errors=ON
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVARNEL_BUILD_GUI=OFF \
    -DVARNEL_WARNINGS_AS_ERRORS=$warnings_as_errors
cmake --build build/windows
# One at a time: the first run creates the wine prefix that the others share.
ctest --test-dir build/windows --output-on-failure
