#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time on a working
# corpus grown from its seeds (the seeds stay as they are):
#   exports     the library's exported functions   (seeds: tests/fuzz/corpus/exports)
#   tool_media  the tool's reader, converter and writer on container bytes
#               (seeds: tests/fuzz_tool/corpus)
# Usage: scripts/fuzz.sh [seconds per target, default 60]. JOBS limits the
# build's parallel jobs (default: one per CPU). A failing input is saved
# under build-fuzz/ and ends the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSTEREO_SANITIZE=ON -DSTEREO_BUILD_FUZZERS=ON -DSTEREO_BUILD_BENCHMARKS=OFF -DSTEREO_BUILD_GSTREAMER=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$PWD/tests/fuzz/coverage_ignorelist.txt"
cmake --build "$build" --target fuzz_exports fuzz_tool_media -j "${JOBS:-$(nproc)}"

run() { # target binary, seed folder, extra libFuzzer flags
  local name=$1 binary=$2 seeds=$3
  shift 3
  mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name/" "$@" "$build/corpus/$name" "$seeds"
}
run exports "$build/tests/fuzz/fuzz_exports" tests/fuzz/corpus/exports -timeout=60
run tool_media "$build/tests/fuzz_tool/fuzz_tool_media" tests/fuzz_tool/corpus -timeout=30 -max_len=16384
