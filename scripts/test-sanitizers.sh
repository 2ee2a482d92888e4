#!/usr/bin/env bash
# The Linux suite once more, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer: a memory error, a leak or undefined behaviour in
# any test, or in the program the tests start, fails it. The same build holds
# the fuzz targets, which replay their corpora as tests. Then the in-process
# tests of the program's own threads under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/sanitizer-build.sh
export QT_QPA_PLATFORM=offscreen
suppressions="$PWD/tests/sanitizers"

sanitizer_build build/asan address,undefined -DVARNEL_BUILD_FUZZERS=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure --parallel "$(nproc)"

# ThreadSanitizer aborts in a program that starts others, and Qt, not built
# with it, hides its own synchronisation from it: only the tests whose threads
# are the program's own run under it. They are the writer's blocking call into
# the GUI thread (tst_blockingcall) and the jobs with their shared registry of
# open files (tst_concatjob, less its three cases that start another process;
# a new such case makes this fail, and belongs in the list).
sanitizer_build build/tsan thread -- tst_blockingcall tst_concatjob
export TSAN_OPTIONS="halt_on_error=1 suppressions=$suppressions/tsan.supp"
ctest --test-dir build/tsan --output-on-failure -R '^tst_blockingcall$'
mapfile -t concat_cases < <(build/tsan/tests/tst_concatjob -functions | sed 's/()$//' |
    grep -v -x -e unreadInputOfAnotherProcess -e jobsOfEndedProcessesAreIgnored -e unusableJobList)
# The environment CTest gives the test programs.
LC_ALL=C.UTF-8 QTEST_FUNCTION_TIMEOUT=60000 build/tsan/tests/tst_concatjob "${concat_cases[@]}"
