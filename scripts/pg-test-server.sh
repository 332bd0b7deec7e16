#!/usr/bin/env bash
# A throw-away PostgreSQL server for the tests: data and Unix socket live in one fresh
# temporary folder, nothing listens on TCP, and stopping it deletes the folder.
#
# Sourced by test.sh, which calls pg_test_start / pg_test_stop. Run on its own
# ("bash scripts/pg-test-server.sh") it starts a server, checks a psql connection through
# the socket and stops it again.

PG_TEST_DIR=""
PG_TEST_URL=""
PG_TEST_BIN=""
PG_TEST_STARTED=""

# Highest installed major version, e.g. /usr/lib/postgresql/15/bin.
pg_test_find_bin() {
    local dir
    dir=$(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    if [[ -z "$dir" || ! -x "$dir/initdb" || ! -x "$dir/pg_ctl" ]]; then
        echo "pg-test-server: no PostgreSQL server found under /usr/lib/postgresql/*/bin" >&2
        return 1
    fi
    PG_TEST_BIN=$dir
}

# initdb and postgres refuse to run as root, so as root the server runs as the
# "postgres" user that Debian's postgresql package creates.
pg_test_as_owner() {
    if ((EUID == 0)); then
        (cd "$PG_TEST_DIR" && runuser -u postgres -- "$@")
    else
        (cd "$PG_TEST_DIR" && "$@")
    fi
}

pg_test_start() {
    pg_test_find_bin || return 1
    local base=${TMPDIR:-/tmp}
    # As root the postgres user must be able to reach the folder, and a socket path
    # longer than ~100 bytes is rejected by the kernel: /tmp satisfies both.
    if ((EUID == 0)) || ((${#base} > 60)); then
        base=/tmp
    fi
    PG_TEST_DIR=$(mktemp -d "$base/hotel-tel-pg.XXXXXX") || return 1
    if ((EUID == 0)); then
        if ! id postgres >/dev/null 2>&1; then
            echo "pg-test-server: running as root but there is no 'postgres' user to run the server" >&2
            return 1
        fi
        chown postgres:postgres "$PG_TEST_DIR" || return 1
    fi
    # UTF8 regardless of the caller's locale: guest names and room texts are not ASCII.
    if ! pg_test_as_owner "$PG_TEST_BIN/initdb" -D "$PG_TEST_DIR/data" -A trust -U postgres \
        -E UTF8 --locale=C >"$PG_TEST_DIR/initdb.log" 2>&1; then
        echo "pg-test-server: initdb failed:" >&2
        cat "$PG_TEST_DIR/initdb.log" >&2
        return 1
    fi
    if ! pg_test_as_owner "$PG_TEST_BIN/pg_ctl" -D "$PG_TEST_DIR/data" -l "$PG_TEST_DIR/log" -w \
        -o "-k $PG_TEST_DIR -c listen_addresses='' -c fsync=off" start >/dev/null; then
        echo "pg-test-server: the server did not start; its log:" >&2
        cat "$PG_TEST_DIR/log" >&2 2>/dev/null || true
        # pg_ctl may give up while postgres is still coming up: make sure it is gone.
        PG_TEST_STARTED=1
        return 1
    fi
    PG_TEST_STARTED=1
    PG_TEST_URL="postgresql://postgres@localhost/postgres?host=$PG_TEST_DIR"
    echo "PostgreSQL $(basename "$(dirname "$PG_TEST_BIN")") for the tests runs in $PG_TEST_DIR (socket only, no TCP): $PG_TEST_URL"
}

# Safe to call more than once and after a failed start.
pg_test_stop() {
    if [[ -n "$PG_TEST_STARTED" && -f "$PG_TEST_DIR/data/postmaster.pid" ]]; then
        pg_test_as_owner "$PG_TEST_BIN/pg_ctl" -D "$PG_TEST_DIR/data" -m fast -w stop >/dev/null ||
            echo "pg-test-server: stopping the server in $PG_TEST_DIR failed" >&2
    fi
    PG_TEST_STARTED=""
    if [[ -n "$PG_TEST_DIR" && -d "$PG_TEST_DIR" ]]; then
        rm -rf "$PG_TEST_DIR"
    fi
    PG_TEST_DIR=""
    PG_TEST_URL=""
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    trap pg_test_stop EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    pg_test_start
    psql "$PG_TEST_URL" -v ON_ERROR_STOP=1 -Atc "SELECT 'connected: ' || version() || ', encoding ' || pg_encoding_to_char(encoding) FROM pg_database WHERE datname = current_database()"
fi
