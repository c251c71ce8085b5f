#!/usr/bin/env bash
# Sanitizer run of the tests that drive the real VST3 bundles through the headless host
# (and any other tests matched by QV_SANITIZE_TESTS). Not part of the default test path.
#
#   scripts/sanitize.sh [address|thread|all]    (default: all)
#
# address: ASan + UBSan build in build-asan-host (QV_ASAN_BUILD_DIR), every matched test.
# thread:  TSan build in build-tsan-host (QV_TSAN_BUILD_DIR), the concurrency tests (audio thread
#          running while presets switch network variants and parameters are automated).
# QV_SANITIZE_TESTS: CTest regular expression of the tests to run (default: the host tests).
# QV_JOBS: parallel build jobs (default: all cores).
# Release builds (no -g): the compiler cache then serves other sanitizer build directories too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE="${1:-all}"
JOBS="${QV_JOBS:-$(nproc)}"
TESTS="${QV_SANITIZE_TESTS:-HostConformance|FixtureHost|BrisquelPro}"
TARGETS=(test_vst3host_fixture test_vst3host_brisquelpro)

run_build() { # <dir> <sanitizer>
  cmake -S "$ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_SANITIZE="$2" -DQV_BUILD_BENCH=OFF
  local targets=()
  for t in "${TARGETS[@]}"; do
    if cmake --build "$1" --target help | grep -q "^$t:"; then targets+=("$t"); fi
  done
  cmake --build "$1" --parallel "$JOBS" --target "${targets[@]}"
}

run_ctest() { # <dir> <regex>
  (cd "$1" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 1800 -R "$2")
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
  run_ctest "$DIR" "${QV_TSAN_TESTS:-Concurrency}"
fi
