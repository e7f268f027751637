#!/usr/bin/env bash
# Builds the library's tests with ThreadSanitizer (clang) and runs the ones
# where threads meet: converters on many threads, each with its device's
# workers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-tsan
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTEREO_BUILD_BENCHMARKS=OFF -DSTEREO_BUILD_TOOLS=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" --target test_stress
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R '^ConcurrentConverters\.'
