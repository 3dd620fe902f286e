#!/usr/bin/env bash
# Installs what is missing, builds the client and the reference server with
# the deployment values pointed at this machine, starts the server with its
# demo data and opens the client against it. Arguments go to the client
# (--admin: the supervisor's screen, --help: the options).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

port="${VELTRA_PORT:-8787}"
build_dir=build/run
data_dir="$build_dir/demo-data"
tls_dir="$data_dir/tls"
mkdir -p "$tls_dir"
# The API and the avatar go over https: a throwaway CA made here once signs the
# server's certificate for 127.0.0.1, and only this build trusts it.
if [ ! -f "$tls_dir/server.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=Veltra demo CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$tls_dir/ca.key" -out "$tls_dir/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
        -keyout "$tls_dir/server.key" -out "$tls_dir/server.csr" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' \
        > "$tls_dir/server.ext"
    openssl x509 -req -in "$tls_dir/server.csr" -CA "$tls_dir/ca.pem" -CAkey "$tls_dir/ca.key" \
        -CAcreateserial -days 825 -extfile "$tls_dir/server.ext" -out "$tls_dir/server.pem" 2>/dev/null
fi
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRA_BUILD_TESTS=OFF \
    -DVELTRA_DEFAULT_SERVER_URL="https://127.0.0.1:${port}/index.php" \
    -DVELTRA_DEFAULT_PROCTORING_URL="https://127.0.0.1:${port}/" \
    -DVELTRA_AVATAR_HOSTS="127.0.0.1" \
    -DVELTRA_EXTRA_CA_CERTS="$PWD/$tls_dir/ca.pem"
cmake --build "$build_dir" -j"$(nproc)" --target veltra-exam-client veltra-server

"$build_dir/server/veltra-server" --port "$port" --db "$data_dir/veltra-demo.sqlite" \
    --cert "$tls_dir/server.pem" --key "$tls_dir/server.key" > "$data_dir/server.log" 2>&1 &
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
echo "supervisor (with --admin): superviseur@veltra.example / Veltra-Demo-2026"

client="$build_dir/src/app/veltra-exam-client"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "no display: running the client under a virtual X server (xvfb-run)"
    xvfb-run -a -s "-screen 0 1366x768x24" "$client" "$@"
else
    "$client" "$@"
fi
