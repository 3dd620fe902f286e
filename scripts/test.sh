#!/usr/bin/env bash
# Installs what is missing, builds everything (warnings as errors, benchmarks
# included) and runs every test. VELTRA_SANITIZE=1 builds with ASan + UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=build/test
sanitize=OFF
if [ "${VELTRA_SANITIZE:-0}" = "1" ]; then
    build_dir=build/test-asan
    sanitize=ON
fi

# Line tables only (-g1): failures and sanitizer reports still name files and
# lines, and a build from scratch is about a fifth quicker than with full
# debug information. gold links the eighty-odd programs several times faster
# than the default linker. A developer's own Debug tree keeps both defaults.
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold \
    -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=gold \
    -DVELTRA_WERROR=ON \
    -DVELTRA_SANITIZE="$sanitize" \
    -DVELTRA_BUILD_TESTS=ON \
    -DVELTRA_BUILD_BENCH=ON
cmake --build "$build_dir" -j"$(nproc)"

# The fuzz targets' short runs (a few seconds each) need clang and libFuzzer:
# a small separate build of the parsers only, in build/fuzz. It is built while
# the suite runs, which mostly waits on servers and timers.
fuzz_build=""
if command -v clang++ >/dev/null; then
    mkdir -p build
    ./scripts/fuzz.sh --build-only >build/fuzz-build.log 2>&1 &
    fuzz_build=$!
else
    echo "test.sh: clang++ is not installed, the fuzz smoke runs are skipped" >&2
fi

status=0
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300 || status=$?

if [ -n "$fuzz_build" ]; then
    if ! wait "$fuzz_build"; then
        cat build/fuzz-build.log >&2
        echo "test.sh: the fuzz targets did not build" >&2
        exit 1
    fi
    [ "$status" -eq 0 ] || exit "$status"
    ./scripts/fuzz.sh --smoke
fi
exit "$status"
