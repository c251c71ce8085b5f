#!/usr/bin/env bash
# Sanitizer run of the tests where threads meet: the engines' network swaps while the audio
# thread predicts, the processors' concurrent loads, state and callbacks, the build worker, the
# editors with audio running, and the real VST3 bundles through the headless host (any other
# tests with QV_SANITIZE_TESTS). Not part of the default test path.
#
#   scripts/sanitize.sh [address|thread|all]    (default: all)
#
# address: ASan + UBSan build in build-asan-host (QV_ASAN_BUILD_DIR), every test of the targets.
# thread:  TSan build in build-tsan-host (QV_TSAN_BUILD_DIR), the tests where threads meet (network
#          swaps while predicting, loads, state and parameter changes while audio runs, the build
#          worker, the editors and their layouts).
# QV_SANITIZE_TESTS / QV_TSAN_TESTS: CTest regular expressions of the tests to run.
# QV_JOBS: parallel build jobs (default: all cores).
# Release builds (no -g): the compiler cache then serves other sanitizer build directories too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE="${1:-all}"
JOBS="${QV_JOBS:-$(nproc)}"
TESTS="${QV_SANITIZE_TESTS:-.}"
TSAN_TESTS="${QV_TSAN_TESTS:-Concurrency|Concurrent|Swaps|WhileLoading|LatestRequestWorker|EditorTest|EditorLayout|HostConformance.EditorOpens}"

run_build() { # <dir> <sanitizer>: every library, plug-in and test (no benchmarks)
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE="$2" -DQV_BUILD_BENCH=OFF
  cmake --build "$1" --parallel "$JOBS"
}

run_ctest() { # <dir> <regex>
  (cd "$1" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 1800 -LE training -R "$2")
}

if [[ "$MODE" == address || "$MODE" == all ]]; then
  DIR="${QV_ASAN_BUILD_DIR:-$ROOT/build-asan-host}"
  run_build "$DIR" address
  # LeakSanitizer stays off: X11, fontconfig and JUCE's singletons keep caches for the
  # lifetime of the process, which it would list as leaks.
  export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_ctest "$DIR" "$TESTS"
fi

if [[ "$MODE" == thread || "$MODE" == all ]]; then
  DIR="${QV_TSAN_BUILD_DIR:-$ROOT/build-tsan-host}"
  run_build "$DIR" thread
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tests/vst3host/tsan.supp"
  run_ctest "$DIR" "$TSAN_TESTS"
fi
