#!/usr/bin/env bash
# Soak: the client's real main window through one long exam attempt against
# the reference server (over TLS), under a virtual X server, with every
# surveillance feature on. A separate process samples the client's CPU time
# and RSS from /proc every second, then every file the run wrote is searched
# for the demo password, the tokens issued and the proctoring key.
#   scripts/soak.sh                 10-minute attempt at the production intervals
#   scripts/soak.sh --minutes 30    a longer one (the 15-minute presence re-check comes up)
#   scripts/soak.sh --fast          the surveillance timers at 50 times their rate, to expose leaks
# Other options: --seconds S, --workdir DIR (default build/soak/run), --no-goals;
# see build/soak/tests/soak/veltra-soak --help. Exit status 0: the attempt went
# through, the goals were met and no secret was found.
# The build is optimised (RelWithDebInfo) like a shipped client, in build/soak
# unless VELTRA_BUILD_DIR names another.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir="${VELTRA_BUILD_DIR:-build/soak}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELTRA_BUILD_TESTS=ON -DVELTRA_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" --target veltra-soak veltra-server -j"$(nproc)"

args=("$@")
if [[ " $* " != *" --workdir"* ]]; then
    args+=(--workdir "$build_dir/run")
fi
export VELTRA_SERVER_BIN="$PWD/$build_dir/server/veltra-server"
export VELTRA_SOURCE_DIR="$PWD"
export QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" "$build_dir/tests/soak/veltra-soak" "${args[@]}"
