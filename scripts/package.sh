#!/usr/bin/env bash
# Installs what is missing, builds Varnel for installing and makes its Debian
# package: build/package/varnel_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${package_packages[@]}"

# An installed build keeps its session in the user's configuration folder,
# since it cannot write beside an executable in /usr/bin.
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DVARNEL_INSTALLED_BUILD=ON
cmake --build build/package --target Varnel
cd build/package
cpack -G DEB
