#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only when some are missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config ccache clang-format
    # Qt 6 (widgets, network, multimedia, SQL with SQLite, HTTP server, translations)
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-multimedia-dev qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite libgl-dev
    qt6-base-private-dev
    # the reference server's password hashing: Argon2id (the reference
    # implementation) for new hashes, PBKDF2 from libcrypto for older stores
    libargon2-dev libssl-dev
    # the reference server on PostgreSQL (Qt's driver, the database server for
    # the tests' own clusters) and several servers behind a load balancer
    libqt6sql6-psql postgresql haproxy
    # colour emoji for the history screen's markers on Linux (Windows has its own)
    fonts-noto-color-emoji
    # question media (sound, video) and webcam photos play through GStreamer on Qt 6.4
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    # OpenCV and its Haar cascades
    libopencv-dev opencv-data
    # X11 keyboard grab for the Linux lockdown
    libx11-dev libxcb1-dev
    # tests: Windows syntax check, certificates, real windows under Xvfb, fuzzing, property-based tests
    librapidcheck-dev
    g++-mingw-w64-x86-64 openssl xvfb xauth xdotool x11-utils clang libclang-rt-14-dev
    # tests: the real window read through the accessibility bus, with a window manager
    at-spi2-core python3-pyatspi dbus-x11 openbox
    # tests: the Windows platform layer run for real under Wine
    wine wine64
    # benchmarks
    libbenchmark-dev libspdlog-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: every package is already installed"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
