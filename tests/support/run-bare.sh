#!/bin/sh
# Runs a test program the way a developer may run it by hand: with nothing in
# its environment but a fresh home folder and a short PATH, so that a test that
# leans on a variable of ctest's, of a script's or of this machine fails here
# too. The sanitizers' options pass through: they say how the program is
# checked, not what it needs.
#   run-bare.sh [NAME=value...] <program> [arguments...]
set -u
home="$(mktemp -d)" || exit 1
trap 'rm -rf "$home"' EXIT INT TERM

set -- HOME="$home" PATH=/usr/bin:/bin "$@"
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS ASAN_SYMBOLIZER_PATH LLVM_SYMBOLIZER_PATH; do
    eval "value=\${$name-}"
    [ -n "$value" ] && set -- "$name=$value" "$@"
done
env -i "$@"
