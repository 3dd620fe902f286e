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
