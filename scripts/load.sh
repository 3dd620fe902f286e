#!/usr/bin/env bash
# Load test of the reference server: starts veltra-server on 127.0.0.1 with a
# fresh store in a temporary directory, runs candidates that behave like the
# client at production intervals (--speed compresses them), checks the store
# afterwards and prints per request kind p50/p95/p99, errors, and the server's
# CPU and memory. Bounded in count and time; everything stays on loopback.
#
# With --postgres N: a throw-away PostgreSQL cluster (scripts/pg-cluster.sh),
# N servers on it sharing one media directory, and HAProxy in front of them
# on 127.0.0.1; --kill-after S kills one server (SIGKILL) S seconds into the run.
#
#   scripts/load.sh [--candidates N] [--duration S] [--speed X] [--ramp S]
#                   [--postgres N [--kill-after S]]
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
instances=0
kill_after=""
while [ $# -gt 0 ]; do
    case "$1" in
    --candidates) candidates=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --ramp) ramp=$2; shift 2 ;;
    --server) server=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --report) report=$2; shift 2 ;;
    --postgres) instances=$2; shift 2 ;;
    --kill-after) kill_after=$2; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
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
server_pids=()
haproxy_pid=""
killer_pid=""
pg_parent=""
cleanup() {
    for pid in $killer_pid $haproxy_pid "${server_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$pg_parent" ]; then
        scripts/pg-cluster.sh stop "$pg_parent/pg" || true
        rm -rf "$pg_parent"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Starts one server with the given store arguments; sets $url and $pid.
start_server() {
    local log=$1
    shift
    "$server" "$@" --media-dir "$work/media" >"$work/$log.out" 2>"$work/$log.err" &
    pid=$!
    server_pids+=("$pid")
    url=""
    for _ in $(seq 1 300); do
        url=$(head -n1 "$work/$log.out" 2>/dev/null || true)
        [ -n "$url" ] && break
        if ! kill -0 "$pid" 2>/dev/null; then
            cat "$work/$log.err" >&2
            echo "load.sh: the server did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    case "$url" in
    http://127.0.0.1:*) ;;
    *) echo "load.sh: unexpected server address '$url'" >&2; exit 1 ;;
    esac
}

store_args=()
# A port for the balancer below the kernel's range for outgoing connections
# (the generator's and the servers' own sockets take ports there, and a
# listener cannot bind one of them), and free as far as ss can tell.
free_port() {
    local low candidate
    low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    [ "$low" -gt 21000 ] 2>/dev/null || low=32768
    for _ in $(seq 1 50); do
        candidate=$((20000 + RANDOM % (low - 20000)))
        if ! command -v ss >/dev/null || [ -z "$(ss -Htan "( sport = :$candidate )" 2>/dev/null)" ]; then
            break
        fi
    done
    echo "$candidate"
}

if [ "$instances" -gt 0 ]; then
    if ! command -v haproxy >/dev/null; then
        echo "load.sh: haproxy is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
    # A directory of its own that the cluster's owner may pass through (as
    # root, the cluster runs as the "postgres" user).
    pg_parent=$(mktemp -d "${TMPDIR:-/tmp}/veltra-pg.XXXXXX")
    chmod 711 "$pg_parent"
    pairs=$(scripts/pg-cluster.sh start "$pg_parent/pg")
    store_args=(--postgres "$pairs")
    # The balancer's port, chosen first: the servers name it in the
    # addresses they hand out.
    port=$(free_port)
    backends=""
    for i in $(seq 1 "$instances"); do
        start_server "server$i" --postgres "$pairs" --public-url "http://127.0.0.1:$port/"
        address=${url#http://}
        backends+="    server s$i ${address%/} check inter 1s fall 2 rise 2"$'\n'
    done
    # Each connection through the balancer takes two descriptors.
    maxconn=$(($(ulimit -n) / 2 - 100))
    cat >"$work/haproxy.cfg" <<EOF
global
    maxconn $maxconn
defaults
    mode http
    timeout connect 2s
    timeout client 300s
    timeout server 300s
    timeout http-keep-alive 300s
    # Only what went wrong, into haproxy.log.
    log stderr format raw local0
    option httplog
    option dontlog-normal
    # Only a request that never reached a server goes to another one: a
    # write may have been stored by a server that died before answering.
    retries 3
    option redispatch
    retry-on conn-failure
frontend candidates
    bind 127.0.0.1:$port
    default_backend servers
backend servers
    balance roundrobin
    # A connection check: a server busy with a sign-in storm or the
    # submissions at the end answers an HTTP check late, and taking it out
    # for that would only leave the other one with everything.
$backends
EOF
    haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
    haproxy_pid=$!
    sleep 1
    if ! kill -0 "$haproxy_pid" 2>/dev/null; then
        cat "$work/haproxy.log" >&2
        echo "load.sh: haproxy did not start (port $port taken?)" >&2
        haproxy_pid=""
        exit 1
    fi
    url="http://127.0.0.1:$port/"
    echo "load.sh: $instances servers on PostgreSQL behind HAProxy at $url"
else
    start_server server --db "$work/store.sqlite"
    store_args=(--db "$work/store.sqlite")
fi

echo "load.sh: $candidates candidates, ${duration} s, intervals /$speed, sign-ins over ${ramp} s, server $url"
args=(--url "$url" "${store_args[@]}" --media-dir "$work/media" --candidates "$candidates"
    --duration "$duration" --speed "$speed" --ramp "$ramp")
for pid in "${server_pids[@]}"; do
    args+=(--server-pid "$pid")
done
[ -n "$report" ] && args+=(--report "$report")
if [ -n "$kill_after" ] && [ "${#server_pids[@]}" -gt 1 ]; then
    victim=${server_pids[-1]}
    (sleep "$kill_after" && kill -KILL "$victim" 2>/dev/null &&
        echo "load.sh: server $victim killed after ${kill_after} s") &
    killer_pid=$!
fi
# The generator bounds itself; this is the last resort.
status=0
timeout $((duration + ramp + 600)) "$load" "${args[@]}" || status=$?
if [ -s "$work/haproxy.log" ]; then
    echo "load.sh: HAProxy's records of failed requests (last 10 of $(wc -l <"$work/haproxy.log")):"
    tail -n 10 "$work/haproxy.log"
fi
for err in "$work"/server*.err; do
    if [ -s "$err" ]; then
        echo "load.sh: messages of $(basename "$err" .err) (last 20 lines of $(wc -l <"$err")):"
        tail -n 20 "$err"
    fi
done
exit "$status"
