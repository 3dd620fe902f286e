#!/usr/bin/env bash
# Runs the fault matrix: randomised exam attempts (1000 unless --attempts says
# otherwise) through the real exam controller and network client, each in a
# client process of its own, against the reference server under drawn faults
# (server down, 5xx storms, 429, dropped connections, slow answers, the client
# killed mid-request, during a replay or while saving, a corrupt queue file).
# Prints the seed and the counts; exits non-zero when an answer was lost,
# stored twice or stored wrong, or the client's queue is not empty at the end.
#   scripts/fault-matrix.sh [--attempts N] [--seed S] [--verbose] [--keep]
# VELTRA_BUILD_DIR reuses an existing build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir="${VELTRA_BUILD_DIR:-build/fault-matrix}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_BUILD_TESTS=ON
fi
cmake --build "$build_dir" --target fault_matrix veltra-server -j"$(nproc)"

export VELTRA_SERVER_BIN="$PWD/$build_dir/server/veltra-server"
export VELTRA_SOURCE_DIR="$PWD"
export QT_QPA_PLATFORM=offscreen
exec "$build_dir/tests/faultmatrix/fault_matrix" "$@"
