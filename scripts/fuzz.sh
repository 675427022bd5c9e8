#!/usr/bin/env bash
# Builds the libFuzzer targets (tools/fuzz, one per reader of outside input) with Clang in
# build-fuzz/ and runs each for a bounded time on a copy of its seed corpus
# (tools/fuzz/corpus/<reader>/), a few at a time. Without FUZZ_TARGETS it is the Clang stage
# of CI: the whole tree is built with Clang, the test executables included (built, not run:
# the other stages run them), and the program built there (AddressSanitizer and UBSan) is
# started under a window manager and closed (tests/scripts/app_window_manager.sh).
#   FUZZ_SECONDS   time per target (default 20)
#   FUZZ_PARALLEL  targets run at once (default 4; the machine is shared)
#   FUZZ_SEED      libFuzzer's seed (default 1, so that CI runs are repeatable)
#   FUZZ_TARGETS   the readers to build and run (default: every fuzz_*.cpp, and the whole tree
#                  is built), e.g. "wav settings"
#   FUZZ_BUILD_ONLY=1   configure and build the tree, start nothing (CI builds it while the
#                  stage before runs its tests)
#   FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (default 30: inputs
#                  take milliseconds, and a loaded machine can stall a process for seconds)
# Exits non-zero when libFuzzer reports a finding (crash, sanitizer report, leak, time-out,
# out-of-memory) for any target; the input is kept as build-fuzz/<reader>-crash-*, and each
# target's log as build-fuzz/logs/<reader>.log. Prints the executions of every target.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

seconds=${FUZZ_SECONDS:-20}
parallel=${FUZZ_PARALLEL:-4}
jobs=${JOBS:-$(nproc)}
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a readers <<<"$FUZZ_TARGETS"
else
  readers=()
  for source in tools/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    readers+=("${name#fuzz_}")
  done
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja \
  -DHALVO_FUZZ=ON -DHALVO_BUILD_TESTS=ON -DHALVO_BUILD_BENCH=OFF \
  -DHALVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
if [ -n "${FUZZ_TARGETS:-}" ]; then
  targets=()
  for reader in "${readers[@]}"; do
    targets+=("fuzz_$reader")
  done
  cmake --build build-fuzz --target "${targets[@]}" -j "$jobs"
else
  # Every library, test executable, the program and every fuzz target: the one stage that
  # builds the whole tree with Clang, so code only Clang refuses is seen here.
  cmake --build build-fuzz -j "$jobs"
  if [ "${FUZZ_BUILD_ONLY:-}" = 1 ]; then exit 0; fi
  # The program as Clang's sanitizers build it starts, shows its window and quits with 0.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  bash tests/scripts/app_window_manager.sh build-fuzz/src/tunvik_GUI/src/controller/tunvik close 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/logs
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local reader=$1
  mkdir -p "$work/$reader"
  cp tools/fuzz/corpus/"$reader"/* "$work/$reader"/
  local rc=0
  build-fuzz/tools/fuzz/fuzz_"$reader" \
    -max_total_time="$seconds" -max_len=65536 -timeout="${FUZZ_TIMEOUT:-30}" -rss_limit_mb=2048 \
    -seed="${FUZZ_SEED:-1}" -print_final_stats=1 -artifact_prefix=build-fuzz/"$reader"- \
    "$work/$reader" >build-fuzz/logs/"$reader".log 2>&1 || rc=$?
  echo "$rc" >"$work/$reader.rc"
}

for reader in "${readers[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  run_one "$reader" &
done
wait
failed=()
for reader in "${readers[@]}"; do
  if [ "$(cat "$work/$reader.rc" 2>/dev/null || echo 1)" != 0 ]; then
    failed+=("$reader")
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' build-fuzz/logs/"$reader".log | grep -o '[0-9]*$' || echo "?")
  printf '%-20s %12s runs in %s s\n' "$reader" "$runs" "$seconds"
done
if [ ${#failed[@]} -gt 0 ]; then
  for reader in "${failed[@]}"; do
    echo "=== fuzz_$reader found a fault (build-fuzz/logs/$reader.log):"
    tail -n 60 build-fuzz/logs/"$reader".log
  done
  exit 1
fi
echo "fuzzing clean: ${readers[*]}"
