#!/usr/bin/env bash
# Installs what is missing, configures, builds everything (libraries, tests, benchmarks,
# tools) and runs every test.
#   scripts/test.sh              release build in build/, all tests, format check
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#                                (optimised, so that the heavy numerical tests run there too)
#   scripts/test.sh --tsan       ThreadSanitizer build in build-tsan/
# Extra arguments after the mode go to ctest (e.g. -L dsptoolbox, -R Fft).
#   HALVO_TARGETS   build only these targets (default: everything), e.g. "halvo_audio_tests"
#   HALVO_JOBS      build and test jobs (default: the core count), for a machine shared by builds
#   HALVO_BUILD_ONLY=1   configure and build, run no test (CI builds the next stage's tree
#                   while this one's tests run)
#   HALVO_BUILD_MEMORY_MB   the memory the build's job pools are sized for (default: all of it),
#                   for a build that shares the machine with another
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh

mode=release
case "${1:-}" in
  --sanitize) mode=asan; shift ;;
  --tsan) mode=tsan; shift ;;
esac

bash scripts/install-deps.sh

jobs=${HALVO_JOBS:-$(nproc)}
case $mode in
  release) dir=build; flags=() ;;
  asan) dir=build-asan; flags=(-DHALVO_SANITIZE=ON -DHALVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  tsan) dir=build-tsan; flags=(-DHALVO_TSAN=ON -DHALVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
esac

if [ "$mode" = release ]; then
  # Formatting is part of the build's contract: every C++ file as .clang-format says.
  mapfile -t cxx < <(git ls-files -- '*.cpp' '*.h' '*.hpp' 2>/dev/null || true)
  if [ ${#cxx[@]} -gt 0 ]; then
    clang-format --dry-run -Werror "${cxx[@]}"
  fi
fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
targets=()
if [ -n "${HALVO_TARGETS:-}" ]; then
  read -r -a names <<<"$HALVO_TARGETS"
  targets=(--target "${names[@]}")
fi
cmake --build "$dir" -j "$jobs" "${targets[@]}"
if [ "${HALVO_BUILD_ONLY:-}" = 1 ]; then exit 0; fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Races inside a dependency that the program cannot order are named, one by one, in this file.
export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/tests/sanitizers/tsan-suppressions.txt"
# The window tests wait for what the message loop shows; under ThreadSanitizer every step is
# several times slower, so their waits are stretched there (and only there).
if [ "$mode" = tsan ]; then export HALVO_TEST_TIME_SCALE=${HALVO_TEST_TIME_SCALE:-3}; fi
# Tests of GUI code need a display; xvfb-run gives every run its own. Without -noreset the
# server resets whenever its last client leaves, and a test process that connects during the
# reset loses its connection (SIGPIPE) or finds its interned atoms gone (BadAtom).
xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@"
