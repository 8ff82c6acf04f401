#!/usr/bin/env bash
# The project's test command: installs what it needs, then configures, builds and tests
#   1. a normal build (RelWithDebInfo, g++), all tests;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build, all tests;
#   3. a ThreadSanitizer build, the tests labelled "threads";
#   4. the fuzz targets (clang, libFuzzer), each for a bounded time from its seed corpus.
# Build folders live under build/ beside the sources. Stops at the first failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${VORTAL_FUZZ_SECONDS:-60}

build() { # name, cmake options...
  local dir=build/$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== normal build"
build normal -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/normal -j "$jobs" --output-on-failure

echo "== address and undefined-behaviour sanitizers"
build asan -DCMAKE_BUILD_TYPE=Debug -DVORTAL_SANITIZE=address -DVORTAL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure

echo "== thread sanitizer (threading tests)"
build tsan -DCMAKE_BUILD_TYPE=Debug -DVORTAL_SANITIZE=thread -DVORTAL_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L threads --no-tests=ignore

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "== fuzzing (${fuzz_seconds}s a target)"
  build fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVORTAL_SANITIZE=address -DVORTAL_BUILD_FUZZ=ON -DVORTAL_BUILD_TESTS=OFF -DVORTAL_BUILD_BENCH=OFF
  bash scripts/fuzz.sh build/fuzz "$fuzz_seconds"
fi

echo "== all test stages passed"
