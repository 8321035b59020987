#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [release|asan|tsan|debug] [cmake --build args...]
#   release  build/release, optimised, with line tables (the default); builds what a user runs, no
#            tests or benchmarks: those build when asked for, e.g. scripts/build.sh release
#            --target kx_bench (all benchmarks), --target kx_tests, or one by its name
#   asan     build/asan, AddressSanitizer + UndefinedBehaviorSanitizer, no benchmarks
#   tsan     build/tsan, ThreadSanitizer, no benchmarks, only the concurrency and JACK tests
#   debug    build/debug, no optimisation
# The sanitizer and debug trees build every test (and the debug tree the benchmarks) by default.
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"
shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=address -DKX_BUILD_BENCH=OFF) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=thread -DKX_BUILD_BENCH=OFF) ;;
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac

dir="build/$kind"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${args[@]}"
fi
# One compile job per core unless the arguments say otherwise: ninja's default (two more than the
# cores) builds 15-25 % slower here, on two cores as on eight.
parallel=(--parallel "$(nproc)")
for arg in "$@"; do
  case "$arg" in -j* | --parallel*) parallel=() ;; esac
done
cmake --build "$dir" "${parallel[@]}" "$@"
