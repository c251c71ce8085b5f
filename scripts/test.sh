#!/usr/bin/env bash
# One command that builds everything and runs every test (CTest, GUI tests under Xvfb).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/deps.sh"
BUILD="${QV_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" --parallel "$JOBS"
cd "$BUILD"
export QT_QPA_PLATFORM=offscreen
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --parallel "$JOBS" --timeout 900
