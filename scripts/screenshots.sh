#!/usr/bin/env bash
# Builds the screenshot driver and the reference server, then renders the
# login dialog, the dashboard, the consent dialog (also with the focus on its text), the confirmation dialogs, the
# focus mark on each kind of control, the
# presence check (looking, after a blink, with advice under the picture, camera
# lost), the exam screens (the workstation checks among the preparation checks, a
# supervisor's message and a forced end), the supervisor's admin view (details with a photo,
# a failed refresh) and the legacy exam list
# in the light and the dark theme under a virtual X server.
#   scripts/screenshots.sh [output directory]   (default: build/screenshots/png)
# VELTRA_BUILD_DIR reuses an existing build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VELTRA_BUILD_DIR:-build/screenshots}"
out_dir="${1:-$build_dir/png}"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_BUILD_TESTS=ON
fi
cmake --build "$build_dir" --target veltra-screenshots veltra-server -j"$(nproc)"

mkdir -p "$out_dir"
export VELTRA_SERVER_BIN="$PWD/$build_dir/server/veltra-server"
export VELTRA_SOURCE_DIR="$PWD"
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1366x900x24" "$build_dir/tests/ui/veltra-screenshots" "$out_dir"
echo "screenshots in $out_dir"
