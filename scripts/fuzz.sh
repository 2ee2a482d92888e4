#!/usr/bin/env bash
# Fuzzes the program's two readers of outside input, the session file and the
# single-instance guard's message, for about as long as asked, half the time
# each, with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/fuzz.sh SECONDS
# What the fuzzers learn is kept in build/fuzz/<reader>/ for the next run. An
# input that fails is written to build/fuzz/ and the run fails; keep it as a
# regression seed in hex (see tests/fuzz/CMakeLists.txt).
set -euo pipefail
seconds=${1:?usage: scripts/fuzz.sh SECONDS}
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${build_packages[@]}" "${sanitizer_packages[@]}"
source scripts/sanitizer-build.sh
sanitizer_build build/asan address,undefined -DVARNEL_BUILD_FUZZERS=ON -- fuzz_session fuzz_message

share=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
for reader in session message; do
    mkdir -p "build/fuzz/$reader"
    echo "Fuzzing the $reader reader for $share s"
    "build/asan/tests/fuzz/fuzz_$reader" -max_total_time="$share" -print_final_stats=1 \
        -artifact_prefix="build/fuzz/" "build/fuzz/$reader" "build/asan/tests/fuzz/corpus/$reader"
done
