#!/usr/bin/env bash
# Builds the tool's media-path fuzzer with clang (libFuzzer, ASan + UBSan) and
# runs it for SECONDS (default 60) from the seed corpus in tests/fuzz_tool.
# New inputs collect in build-fuzz/fuzz-corpus; a failing input is saved to
# build-fuzz/fuzz-artifacts and ends the run with a non-zero status. JOBS
# limits the parallel build jobs (default: one per CPU).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTEREO_SANITIZE=ON -DSTEREO_BUILD_FUZZERS=ON -DSTEREO_BUILD_TESTS=OFF -DSTEREO_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target fuzz_tool_media -j "${JOBS:-$(nproc)}"
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$build/tests/fuzz_tool/fuzz_tool_media" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
  -max_len=16384 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" \
  "$build/fuzz-corpus" tests/fuzz_tool/corpus
