#!/usr/bin/env bash
# Runs the Windows platform test program under Wine, inside a private X server
# (Xvfb) and a private Wine prefix made once per build folder. Whatever is
# missing makes the test fail with its name: passing without running proves nothing.
#
# usage: run-under-wine.sh PROGRAM PREFIX_DIR [check-name ...]
set -uo pipefail

fail() {
    echo "platform_win_wine: FAILED: $*" >&2
    exit 1
}

[ $# -ge 2 ] || fail "usage: $0 PROGRAM PREFIX_DIR [check-name ...]"
program=$1
prefix=$2
shift 2

export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no menu entries written to the user's home.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

if [ "${VELTRA_WINE_INSIDE_XVFB:-}" != 1 ]; then
    [ -f "$program" ] || fail "the test program $program was not built: the build needs x86_64-w64-mingw32-g++" \
        "(Debian package g++-mingw-w64-x86-64; scripts/install-deps.sh installs it)"
    command -v wine >/dev/null || fail "wine is not on the PATH (Debian packages wine and wine64;" \
        "scripts/install-deps.sh installs them)"
    [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null ||
        fail "the 64-bit Wine loader is missing (Debian package wine64)"
    command -v xvfb-run >/dev/null || fail "xvfb-run is not installed (Debian package xvfb)"
    command -v xauth >/dev/null || fail "xauth is not installed (Debian package xauth), xvfb-run needs it"
    VELTRA_WINE_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program" "$prefix" "$@"
fi

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# A prefix whose creation was cut short is made again from scratch.
if [ ! -f "$prefix/.veltra-ready" ]; then
    echo "platform_win_wine: creating the Wine prefix $prefix (once per build folder)"
    rm -rf "$prefix"
    mkdir -p "$prefix"
    if ! timeout 240 wine wineboot --init >"$prefix/wineboot.log" 2>&1 || ! timeout 60 "$wineserver" -w; then
        cat "$prefix/wineboot.log" >&2
        fail "Wine could not start (wineboot --init failed in $prefix; its output is above)"
    fi
    touch "$prefix/.veltra-ready"
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
timeout 240 wine "$program" "$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
# The prefix's server (and anything left in it) ends with the test, not seconds later.
"$wineserver" -k >/dev/null 2>&1

if ! grep -q "^Windows platform layer under Wine" "$output"; then
    fail "Wine did not run the test program (exit status $status; output above)"
fi
exit "$status"
