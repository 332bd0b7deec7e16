#!/usr/bin/env bash
# Builds the program alone (no tests, no benchmark), then starts the demo hotel on the
# embedded SQLite database. Extra arguments go to "hotel-tel demo".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh --demo
exec build/src/hotel-tel demo "$@"
