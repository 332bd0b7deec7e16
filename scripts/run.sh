#!/usr/bin/env bash
# Builds, then starts the demo hotel on the embedded SQLite database.
# Extra arguments go to "hotel-tel demo".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
exec build/src/hotel-tel demo "$@"
