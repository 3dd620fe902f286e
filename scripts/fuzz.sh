#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz (parsers only) and runs
# them.
#   scripts/fuzz.sh --smoke                 the short runs of the test command (ctest label "fuzz")
#   scripts/fuzz.sh --build-only            only the build (the test command starts it early)
#   scripts/fuzz.sh [--runs N] [target...]  N inputs per target (default 1000000), all targets
#                                           or those named (fuzz_multipart ...), one after another
# A long run keeps what it finds in build/fuzz/long/<target>/ and writes a
# crashing input there as crash-*, with the sanitizer's report on screen.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=long
runs=1000000
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) mode=smoke ;;
        --build-only) mode=build ;;
        --runs) runs="$2"; shift ;;
        -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
        *) targets+=("$1") ;;
    esac
    shift
done

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

build_dir=build/fuzz
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DVELTRA_FUZZ=ON \
    -DVELTRA_BUILD_TESTS=ON \
    -DVELTRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target veltra_fuzzers -j"$(nproc)"

if [ "$mode" = build ]; then
    exit 0
fi
if [ "$mode" = smoke ]; then
    exec ctest --test-dir "$build_dir" -L fuzz --output-on-failure -j"$(nproc)"
fi

# A smaller quarantine keeps a long run well under half its RSS limit, past
# which libFuzzer purges the allocator every second and runs several times slower.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=64}"
status=0
while read -r name binary seeds options; do
    if [ ${#targets[@]} -gt 0 ] && [[ ! " ${targets[*]} " =~ " ${name} " ]]; then
        continue
    fi
    work="$build_dir/long/$name"
    mkdir -p "$work/corpus"
    echo "== $name: $runs inputs"
    start=$(date +%s)
    # shellcheck disable=SC2086 # the options are one word each
    if ! "$binary" $options -runs="$runs" -artifact_prefix="$work/" "$work/corpus" "$seeds" \
        >"$work/log.txt" 2>&1; then
        status=1
        grep -E "ERROR|SUMMARY|invariant|Test unit written" "$work/log.txt" || tail -30 "$work/log.txt"
    fi
    end=$(date +%s)
    # The last status line: inputs done, coverage and features, corpus size.
    last=$(grep -E "^#[0-9]+" "$work/log.txt" | tail -1 || true)
    echo "   $((end - start)) s  ${last}"
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/log.txt" | sed 's/^/   /' || true
done <"$build_dir/fuzzers.txt"
exit $status
