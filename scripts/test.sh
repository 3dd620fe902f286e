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

cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DVELTRA_WERROR=ON \
    -DVELTRA_SANITIZE="$sanitize" \
    -DVELTRA_BUILD_TESTS=ON \
    -DVELTRA_BUILD_BENCH=ON
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 300

# The fuzz targets' short runs (a few seconds each) need clang and libFuzzer:
# a small separate build of the parsers only, in build/fuzz.
if command -v clang++ >/dev/null; then
    ./scripts/fuzz.sh --smoke
else
    echo "test.sh: clang++ is not installed, the fuzz smoke runs are skipped" >&2
fi
