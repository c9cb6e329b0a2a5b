#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in
# an AddressSanitizer + UBSan build (GCC), the thread stress tests again
# under ThreadSanitizer (clang).
set -euo pipefail
cd "$(dirname "$0")/.."

# A tree that already passed everything in this repository (another
# worktree, say) is not built and run again; QX_RETEST=1 runs it anyway.
tree=""
if git rev-parse --git-dir >/dev/null 2>&1 && [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  tree=$(git rev-parse 'HEAD^{tree}')
  stamps="$(git rev-parse --path-format=absolute --git-common-dir)/qx-tested"
  if [ "${QX_RETEST:-0}" != 1 ] && [ -e "$stamps/$tree" ]; then
    echo "tree $tree passed every test in this repository already ($(cat "$stamps/$tree")); QX_RETEST=1 runs them again"
    exit 0
  fi
fi

source scripts/progress.sh
JOBS=$(nproc)
echo "test: installs missing packages (with the tests' peers: system services, Chromium,"
echo "      LibreOffice, npm packages), builds twice (GCC with AddressSanitizer + UBSan,"
echo "      clang with ThreadSanitizer) and runs every test; about 33 minutes the first"
echo "      time on 2 cores, 20 on 4 ($JOBS here; packages not counted). README.md says what it installs."
qx_step "Packages: checking what the tests need (scripts/install-deps.sh --tests)"
bash scripts/install-deps.sh --tests

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

mkdir -p build
qx_step "Configure: build/asan (GCC, AddressSanitizer + UBSan)"
qx_watch "configure" --log build/asan-configure.log -- \
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_DEBUG_LEVEL=1 -DQX_OPT_LEVEL=1 -DQX_TEST_OPT_LEVEL=g -DQX_SANITIZE=ON
qx_step "Build: build/asan ([done/all] per finished file)"
qx_watch "build" -- cmake --build build/asan -j "$JOBS"
qx_step "Tests: $(cd build/asan && ctest -N | sed -n 's/^Total Tests: //p') tests in build/asan, $JOBS at a time"
qx_watch "tests" -- bash -c 'cd build/asan && ctest -j "$1" --output-on-failure --timeout 600' ctest "$JOBS"

# The ThreadSanitizer build is clang's, and it builds every library and
# program (its test programs are the stress tests only): the tree compiles
# with clang as well as with GCC. It builds the benchmarks too, not to run
# them but so that a change that breaks one fails here. A folder configured
# for another compiler is made again.
if [ -e build/tsan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:FILEPATH=.*clang++$' build/tsan/CMakeCache.txt; then
  rm -rf build/tsan
fi
qx_step "Configure: build/tsan (clang, ThreadSanitizer)"
qx_watch "configure" --log build/tsan-configure.log -- env CC=clang CXX=clang++ \
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_DEBUG_LEVEL=1 -DQX_OPT_LEVEL=1 -DQX_TEST_OPT_LEVEL=g -DQX_TSAN=ON -DQX_BENCH=ON
qx_step "Build: build/tsan ([done/all] per finished file)"
qx_watch "build" -- cmake --build build/tsan -j "$JOBS"
if [ -n "$(cd build/tsan && ctest -N | grep -E '^ +Test +#' || true)" ]; then
  qx_step "Tests: the thread stress tests in build/tsan"
  qx_watch "tests" -- bash -c 'cd build/tsan && ctest -j "$1" --output-on-failure --timeout 900' ctest "$JOBS"
fi

qx_step "Every test passed"
if [ -n "$tree" ]; then
  mkdir -p "$stamps"
  echo "$(date -u +%FT%TZ) in $(pwd)" > "$stamps/$tree"
fi
