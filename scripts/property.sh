#!/usr/bin/env bash
# The randomised candidate at length: draws sequences of what candidates and
# networks do (open, leave, answer, navigate, hand in, time-out, stall, clock
# jumps, close, kill and restart, server and proctoring faults), plays each on
# a real exam view against the reference server on 127.0.0.1 and checks what
# the server stored. Prints the seed first; a failure prints the shrunk
# sequence and how to replay it. Bounded by the number of sequences.
#
#   scripts/property.sh [--runs N] [--jobs J] [--seed S] [--build DIR] [--trace]
#
# --runs   sequences to play (default 10000; about 1-2 s each)
# --jobs   plays them in J candidates side by side, each with its own seed,
#          server and home directory (a candidate mostly waits on the network)
# --seed   replays an earlier run (one job)
# --build  a configured build directory (default build/test, made if absent)
# --trace  prints every step with the state it left
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000
jobs=1
seed=""
build_dir=build/test
trace=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --trace) trace=1; shift ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "property.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRA_BUILD_TESTS=ON -DVELTRA_BUILD_BENCH=OFF \
        >/dev/null
fi
cmake --build "$build_dir" --target test_attempt_property veltra-server -j"$(nproc)" >/dev/null

export QT_QPA_PLATFORM=offscreen
export VELTRA_TEST_NO_TIMERS=1
export VELTRA_SERVER_BIN="$PWD/$build_dir/server/veltra-server"
export VELTRA_SOURCE_DIR="$PWD"
[ -n "$seed" ] && jobs=1
[ "$jobs" -ge 1 ] 2>/dev/null || { echo "property.sh: --jobs wants a positive number" >&2; exit 2; }
per_job=$(((runs + jobs - 1) / jobs))
# QtTest stops a test function after 5 minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=$((per_job * 60000 + 300000))
[ -n "$seed" ] && export VELTRA_PROPERTY_SEED="$seed"
[ -n "$trace" ] && export VELTRA_PROPERTY_TRACE=1
binary="$PWD/$build_dir/tests/ui/test_attempt_property"

start=$(date +%s)
if [ "$jobs" -eq 1 ]; then
    # A home of its own here too: another run of the same test binary (the
    # suite's short one, say) would otherwise share its data directory and
    # empty it under this one's attempts.
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    set +e
    HOME="$home" VELTRA_PROPERTY_RUNS="$runs" "$binary" randomCandidates 2>&1 | grep -v '^QWARN'
    status=${PIPESTATUS[0]}
    set -e
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    pids=()
    for j in $(seq 1 "$jobs"); do
        mkdir -p "$work/home$j"
        # Each candidate keeps its data under its own home: they never share a file.
        HOME="$work/home$j" VELTRA_PROPERTY_RUNS="$per_job" "$binary" randomCandidates >"$work/out$j" 2>&1 &
        pids+=($!)
    done
    status=0
    for j in $(seq 1 "$jobs"); do
        wait "${pids[$((j - 1))]}" || status=1
        grep -E 'randomised candidate: seed|sequence failed|Falsifiable|reproduce|OK, passed|% - "' "$work/out$j" |
            sed "s/^/[job $j] /"
        if ! grep -q 'OK, passed' "$work/out$j"; then
            grep -v '^QWARN' "$work/out$j" | tail -40 | sed "s/^/[job $j] /"
        fi
    done
fi
echo "property.sh: $((per_job * jobs)) sequences ($jobs job(s)) in $(($(date +%s) - start)) s, exit status $status"
exit "$status"
