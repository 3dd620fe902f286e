#!/usr/bin/env bash
# Load test of the reference server: starts veltra-server on 127.0.0.1 with a
# fresh store in a temporary directory, runs candidates that behave like the
# client at production intervals (--speed compresses them), checks the store
# afterwards and prints per request kind p50/p95/p99, errors, and the server's
# CPU and memory. Bounded in count and time; everything stays on loopback.
#
#   scripts/load.sh [--candidates N] [--duration S] [--speed X] [--ramp S]
#                   [--server BIN] [--load BIN] [--report FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

candidates=100
duration=60
speed=1
ramp=120
server=""
load=""
report=""
while [ $# -gt 0 ]; do
    case "$1" in
    --candidates) candidates=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --ramp) ramp=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    -h | --help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "load.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [ -z "$server" ] || [ -z "$load" ]; then
    build_dir=build/load
    if [ ! -f "$build_dir/build.ninja" ]; then
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRA_BUILD_TESTS=ON \
            -DVELTRA_BUILD_BENCH=OFF >/dev/null
    fi
    cmake --build "$build_dir" --target veltra-server veltra-load -j"$(nproc)" >/dev/null
    server=${server:-$build_dir/server/veltra-server}
    load=${load:-$build_dir/tests/load/veltra-load}
fi

# The server's connections plus the generator's (two per candidate).
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-load.XXXXXX")
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

"$server" --db "$work/store.sqlite" --media-dir "$work/media" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
url=""
for _ in $(seq 1 100); do
    url=$(head -n1 "$work/server.out" 2>/dev/null || true)
    [ -n "$url" ] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        cat "$work/server.err" >&2
        echo "load.sh: the server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
case "$url" in
http://127.0.0.1:*) ;;
*) echo "load.sh: unexpected server address '$url'" >&2; exit 1 ;;
esac

echo "load.sh: $candidates candidates, ${duration} s, intervals /$speed, sign-ins over ${ramp} s, server $url"
args=(--url "$url" --db "$work/store.sqlite" --media-dir "$work/media" --candidates "$candidates"
    --duration "$duration" --speed "$speed" --ramp "$ramp" --server-pid "$server_pid")
[ -n "$report" ] && args+=(--report "$report")
# The generator bounds itself; this is the last resort.
status=0
timeout $((duration + ramp + 600)) "$load" "${args[@]}" || status=$?
if [ -s "$work/server.err" ]; then
    echo "load.sh: server messages (last 20 lines):"
    tail -n 20 "$work/server.err"
fi
exit "$status"
