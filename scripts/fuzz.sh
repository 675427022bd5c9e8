#!/usr/bin/env bash
# Builds the project-file loader fuzz target with Clang in build-fuzz/ and runs it for a bounded
# time (FUZZ_SECONDS, default 60) on a copy of tools/fuzz/corpus. Exits non-zero when libFuzzer
# reports a finding (crash, sanitizer report, leak, out-of-memory); the input is kept in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja \
  -DHALVO_FUZZ=ON -DHALVO_BUILD_TESTS=OFF -DHALVO_BUILD_BENCH=OFF \
  -DHALVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build build-fuzz --target fuzz_project_loader -j "$jobs"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp tools/fuzz/corpus/* "$corpus"/

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
build-fuzz/tools/fuzz/fuzz_project_loader \
  -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -seed="${FUZZ_SEED:-1}" -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus"
