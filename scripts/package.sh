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

# Compiled and linked as Debian builds its packages, with every hardening
# dpkg-buildflags knows (fortified functions, the stack protector, relocations
# read-only and bound at start) and its format checks; the optimisation is
# theirs too. The program needs no RUNPATH: its libraries are the system's.
# The build folder's path is mapped away as theirs maps the sources' (GCC
# tries the last map first), so that two folders give the same build id.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# An installed build keeps its session in the user's configuration folder,
# since it cannot write beside an executable in /usr/bin.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=OFF \
    -DVARNEL_INSTALLED_BUILD=ON \
    "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS) -ffile-prefix-map=$(realpath -m "$build")=." \
    -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" -DCMAKE_SKIP_INSTALL_RPATH=ON
cmake --build "$build" --target Varnel
(cd "$build" && cpack -G DEB)

# CPack counts the `varnel` link as a second copy of the program in
# Installed-Size. The package is remade with the size dpkg-gencontrol would
# give: each file in whole KiB, rounded up, and one for every other entry.
installed_size() {
    find "$1" -mindepth 1 -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
        awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total }'
}
deb="$(ls "$build"/varnel_*_amd64.deb)"
unpacked="$build/deb-unpacked"
rm -rf "$unpacked"
dpkg-deb -R "$deb" "$unpacked"
sed -i "s/^Installed-Size: .*/Installed-Size: $(installed_size "$unpacked")/" "$unpacked/DEBIAN/control"
touch -d "@$SOURCE_DATE_EPOCH" "$unpacked/DEBIAN/control" "$unpacked/DEBIAN"
dpkg-deb --root-owner-group -Zgzip -b "$unpacked" "$deb" >/dev/null
rm -rf "$unpacked"
echo "Wrote $deb"
