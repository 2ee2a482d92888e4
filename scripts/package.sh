#!/usr/bin/env bash
# Installs what is missing, builds Varnel for installing and makes its Debian
# package: build/package/varnel_<version>_amd64.deb. One commit gives the same
# bytes: every date in the package is SOURCE_DATE_EPOCH, the commit's time
# unless it is set.
# Usage: scripts/package.sh [--build <folder>]   (default: build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${package_packages[@]}"

build=build/package
if [ "${1:-}" = "--build" ] && [ -n "${2:-}" ]; then
    build=$2
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || echo 0)"
fi
# CPack dates the package's entries with it, rcc the resources.
export SOURCE_DATE_EPOCH

# An installed build keeps its session in the user's configuration folder,
# since it cannot write beside an executable in /usr/bin.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DVARNEL_INSTALLED_BUILD=ON
cmake --build "$build" --target Varnel
cd "$build"
cpack -G DEB
