# shellcheck shell=bash
# Configures and builds a clang build of Varnel with sanitizers; sourced by
# the scripts that need one, by the clang that scripts/packages.sh chooses.
# Usage: sanitizer_build <folder> <sanitizers> [<cmake options>...] [-- <targets>...]
# -O1 with debug information: what the sanitizers need for usable reports, and
# quicker to build than an optimised build.
source scripts/packages.sh
sanitizer_build() {
    if [ -z "$clang_version" ] || ! command -v "clang++-$clang_version" >/dev/null; then
        echo "sanitizer_build: no clang with its sanitizer run-times is installed" >&2
        return 1
    fi
    local folder=$1 sanitizers=$2
    shift 2
    local options=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    targets=("$@")
    cmake -S . -B "$folder" -G Ninja -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" \
        -DVARNEL_WARNINGS_AS_ERRORS=ON "-DVARNEL_SANITIZE=$sanitizers" "${options[@]}"
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$folder" --target "${targets[@]}"
    else
        cmake --build "$folder"
    fi
}
