#!/usr/bin/env bash
# Builds, starts a throw-away PostgreSQL server and runs every test on SQLite and on it.
# Extra arguments go to ctest (e.g. -R Import). Exits with ctest's status; the server is
# stopped and its folder removed however the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh

source scripts/pg-test-server.sh
trap pg_test_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if pg_test_start; then
    export TEL_TEST_PG_URL=$PG_TEST_URL
    # The URL names host, user and database but not the port: keep the caller's
    # PGPORT from pointing libpq elsewhere.
    unset PGPORT
elif [[ "${CI:-}" == true ]]; then
    echo "test.sh: PostgreSQL could not be started; under CI this is a failure" >&2
    exit 1
else
    pg_test_stop
    unset TEL_TEST_PG_URL
    echo "" >&2
    echo "########################################################################" >&2
    echo "WARNING: PostgreSQL could not be started (see above)." >&2
    echo "WARNING: running the tests on SQLite only; PostgreSQL tests will SKIP." >&2
    echo "########################################################################" >&2
    echo "" >&2
fi

status=0
ctest --test-dir build --output-on-failure -j2 "$@" || status=$?
exit "$status"
