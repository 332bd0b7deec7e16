#!/usr/bin/env bash
# Builds, starts a throw-away PostgreSQL server and runs every test on SQLite and on it.
# Extra arguments go to ctest (e.g. -R Import). Exits with ctest's status; the server is
# stopped and its folder removed however the run ends.
#
# --sanitize builds into build-asan with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the same tests there.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --sanitize ]]; then
    shift
    export HOTELTEL_BUILD_DIR=build-asan HOTELTEL_SANITIZE=1
    # Qt's and fontconfig's caches live until exit; memory errors and undefined
    # behaviour are what this run is for.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
build_dir=${HOTELTEL_BUILD_DIR:-build}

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
ctest --test-dir "$build_dir" --output-on-failure -j2 "$@" || status=$?
exit "$status"
