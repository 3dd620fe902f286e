#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for tests and load runs, never a system one:
#
#   scripts/pg-cluster.sh start DIR   creates the cluster in DIR unless it is
#                                     there (as root, DIR's parent must let
#                                     "postgres" through), starts it and prints
#                                     the server's --postgres pairs on stdout
#   scripts/pg-cluster.sh stop DIR    stops it (DIR is left for the caller)
#
# No TCP at all: the cluster listens on a unix socket inside DIR, in a
# directory only the cluster's owner (and root) may enter, with trust
# authentication behind that. PostgreSQL refuses to run as root: as root the
# cluster belongs to the "postgres" system user that Debian's package creates.
set -euo pipefail

bin=${VELTRA_PG_BIN:-}
if [ -z "$bin" ]; then
    for candidate in /usr/lib/postgresql/*/bin; do
        [ -x "$candidate/initdb" ] && bin=$candidate
    done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "pg-cluster.sh: PostgreSQL's server programs are not installed (scripts/install-deps.sh installs them)" >&2
    exit 1
fi

action=${1:-}
dir=${2:-}
if [ -z "$dir" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
    echo "usage: pg-cluster.sh start|stop DIR" >&2
    exit 2
fi

as_owner=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
    owner=postgres
    as_owner=(runuser -u postgres --)
fi

if [ "$action" = stop ]; then
    [ -f "$dir/data/postmaster.pid" ] || exit 0
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
    exit 0
fi

fresh=0
if [ ! -d "$dir/data" ]; then
    fresh=1
    mkdir -m 700 "$dir"
    mkdir -m 700 "$dir/socket"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R postgres: "$dir"
    fi
    "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U "$owner" --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$dir/initdb.log" 2>&1 || {
        cat "$dir/initdb.log" >&2
        exit 1
    }
fi
# Enough connections for several servers (one each) plus the tools. Two
# servers' batches may wait on each other's rows; the loser of such a
# deadlock runs its request again, so it is better found out soon.
"${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c max_connections=50 -c deadlock_timeout=100ms" >/dev/null || {
    cat "$dir/server.log" >&2
    exit 1
}
if [ "$fresh" -eq 1 ]; then
    "${as_owner[@]}" "$bin/createdb" -h "$dir/socket" -U "$owner" veltra
fi
echo "host=$dir/socket dbname=veltra user=$owner"
