#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in
# an AddressSanitizer + UBSan build, the thread stress tests again under
# ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"
(cd build/asan && ctest -j "$JOBS" --output-on-failure --timeout 600)

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target qx_tsan_tests
if [ -n "$(cd build/tsan && ctest -N | grep -E '^ +Test +#' || true)" ]; then
  (cd build/tsan && ctest -j "$JOBS" --output-on-failure --timeout 900)
fi
