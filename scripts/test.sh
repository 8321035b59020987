#!/usr/bin/env bash
# Runs every check a change must pass:
#   1. the optimised tree a user builds (build/release): the app's and the plug-in's sources each
#      compiled alone, every header alone (kx_header_check), the benchmarks, and the stack
#      language's suite under Valgrind's memcheck;
#   2. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build/asan, the
#      libraries optimised as in the release build, each test file compiled alone);
#   3. the tests labelled "concurrency" or "jack" under ThreadSanitizer (build/tsan).
# Any compile error, failed test or sanitizer or memcheck report fails the run. A JACK server with
# the dummy back end runs for the tests (scripts/jack-dummy.sh) unless one is already running.
# Extra arguments go to both ctest runs (e.g. -R Settings).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"

scripts/build.sh release
scripts/build.sh release --target kx_header_check kx_bench_header_check kx_bench tonewright_quill_tests
# The test executables define malloc and friends (the render-thread guard): memcheck replaces them
# there too (--soname-synonyms), so it sees every block the language's C code allocates.
KX_SOURCE_DIR="$PWD" valgrind --tool=memcheck --soname-synonyms=somalloc=NONE --error-exitcode=1 --leak-check=no --quiet \
  build/release/tests/tonewright_quill_tests --gtest_brief=1

scripts/build.sh asan
trap 'scripts/jack-dummy.sh stop' EXIT
scripts/jack-dummy.sh start
ctest --test-dir build/asan --output-on-failure -j "$jobs" "$@"

scripts/build.sh tsan
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L 'concurrency|jack' "$@"
