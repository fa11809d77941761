#!/usr/bin/env bash
# Builds Vellumar with warnings as errors and runs every test, then builds and
# runs the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
source ./scripts/ensure_packages.sh
ensure_packages

jobs=$(nproc 2>/dev/null || echo 2)
export CTEST_OUTPUT_ON_FAILURE=1

build() {  # dir, extra cmake flags...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMAR_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
build build-asan -DVELLUMAR_SANITIZE=ON -DVELLUMAR_BENCH=OFF

if command -v clang++ >/dev/null 2>&1 && ls fuzz/*.cmake >/dev/null 2>&1; then
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMAR_FUZZ=ON \
    -DVELLUMAR_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzzers
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest -j "$jobs" --timeout 600 >ctest.log 2>&1) || { cat build-asan/ctest.log; echo "sanitizer run failed"; exit 1; }
tail -n 3 build-asan/ctest.log | sed 's/^/sanitizers: /'

if [ -d build-fuzz ]; then
  (cd build-fuzz && ctest -L fuzz -j "$jobs" --timeout 600 >ctest.log 2>&1) || { cat build-fuzz/ctest.log; echo "fuzz run failed"; exit 1; }
  tail -n 3 build-fuzz/ctest.log | sed 's/^/fuzz: /'
fi

cd build && ctest -j "$jobs" --timeout 600
