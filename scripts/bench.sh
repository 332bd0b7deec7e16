#!/usr/bin/env bash
# Builds hotel-tel-bench and hotel-tel (Release, in build-bench/), starts a throw-away
# PostgreSQL server, runs the benchmark on SQLite and on that server, and stops the server
# however the run ends. Prints one table of medians; it measures, it never fails on a
# figure (only when the work it measures did not happen, e.g. a call charged twice).
#
# Extra arguments go to hotel-tel-bench, e.g. "--sizes 10000 --runs 3 --service-calls
# 1000,20000" for a quick look; "--help" lists them without starting a server. The SQLite
# hotel (about 210 MB at 10^6 calls, and the running service's database of its own) is made
# afresh in build-bench/bench-work on every run; PostgreSQL's goes with its server's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOTELTEL_TESTS=OFF -DHOTELTEL_BENCH=ON >/dev/null
# The importers and the running service are the hotel-tel program itself, next to the bench.
cmake --build build-bench --target hotel-tel-bench hotel-tel -j"$(nproc)"

for arg in "$@"; do
    if [[ "$arg" == "--help" || "$arg" == "-h" || "$arg" == "--help-all" ]]; then
        echo "usage: scripts/bench.sh [hotel-tel-bench options]; --pg and --work are set by this script"
        exec build-bench/bench/hotel-tel-bench "$arg"
    fi
done

source scripts/pg-test-server.sh
trap pg_test_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

pg_args=()
if pg_test_start; then
    pg_args=(--pg "$PG_TEST_URL")
    unset PGPORT
else
    pg_test_stop
    echo "bench.sh: PostgreSQL could not be started; measuring SQLite only" >&2
fi

# The window is opened offscreen; the bench works in a folder of its own.
export QT_QPA_PLATFORM=offscreen
echo "bench.sh: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -I)"
build-bench/bench/hotel-tel-bench --work build-bench/bench-work "${pg_args[@]}" "$@"
