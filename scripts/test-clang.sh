#!/usr/bin/env bash
# Builds the project with clang, every warning an error, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-clang
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTEREO_BUILD_BENCHMARKS=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
