#!/usr/bin/env bash
# The randomised candidate at length: draws sequences of what candidates and
# networks do (open, leave, answer, navigate, hand in, time-out, stall, clock
# jumps, close, kill and restart, server and proctoring faults), plays each on
# a real exam view against the reference server on 127.0.0.1 and checks what
# the server stored. Prints the seed first; a failure prints the shrunk
# sequence and how to replay it. Bounded by the number of sequences.
#
#   scripts/property.sh [--runs N] [--seed S] [--build DIR] [--trace]
#
# --runs   sequences to play (default 10000; about 2-3 s each)
# --seed   replays an earlier run
# --build  a configured build directory (default build/test, made if absent)
# --trace  prints every step with the state it left
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10000
seed=""
build_dir=build/test
trace=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build) build_dir=$2; shift 2 ;;
    --trace) trace=1; shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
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
export VELTRA_PROPERTY_RUNS="$runs"
# QtTest stops a test function after 5 minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=$((runs * 60000 + 300000))
[ -n "$seed" ] && export VELTRA_PROPERTY_SEED="$seed"
[ -n "$trace" ] && export VELTRA_PROPERTY_TRACE=1

start=$(date +%s)
set +e
"$build_dir/tests/ui/test_attempt_property" randomCandidates 2>&1 | grep -v '^QWARN'
status=${PIPESTATUS[0]}
set -e
echo "property.sh: $runs sequences in $(($(date +%s) - start)) s, exit status $status"
exit "$status"
