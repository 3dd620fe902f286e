#!/usr/bin/env bash
# Installs what is missing, builds the client and the reference server with
# the deployment values pointed at this machine, starts the server with its
# demo data and opens the client against it.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

port="${VELTRA_PORT:-8787}"
build_dir=build/run
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRA_BUILD_TESTS=OFF \
    -DVELTRA_DEFAULT_SERVER_URL="http://127.0.0.1:${port}/index.php" \
    -DVELTRA_DEFAULT_PROCTORING_URL="http://127.0.0.1:${port}/"
cmake --build "$build_dir" -j"$(nproc)" --target veltra-exam-client veltra-server

data_dir="$build_dir/demo-data"
mkdir -p "$data_dir"
"$build_dir/server/veltra-server" --port "$port" --db "$data_dir/veltra-demo.sqlite" > "$data_dir/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT

for _ in $(seq 1 100); do
    if grep -q "^http" "$data_dir/server.log" 2>/dev/null; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "the reference server did not start:" >&2
        cat "$data_dir/server.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "reference server: $(grep -m1 '^http' "$data_dir/server.log")"
echo "demo account: candidat@veltra.example / Veltra-Demo-2026"

client="$build_dir/src/app/veltra-exam-client"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "no display: running the client under a virtual X server (xvfb-run)"
    xvfb-run -a -s "-screen 0 1366x768x24" "$client"
else
    "$client"
fi
