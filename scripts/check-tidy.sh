#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file under src/, as
# the build in build/ compiles it (its compile_commands.json), one file per core at a time.
# Fails on any finding and shows each. Builds first when build/ has no compile database.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${HOTELTEL_BUILD_DIR:-build}

for tool in clang-tidy run-clang-tidy; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-tidy: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done
# The build also generates the moc files the sources include.
if [[ ! -f "$build_dir/compile_commands.json" ]]; then
    bash scripts/build.sh
fi
files=$(grep -c "\"file\": \"$root/src/" "$build_dir/compile_commands.json" || true)
if ((files == 0)); then
    echo "check-tidy: $build_dir/compile_commands.json names no source under $root/src" >&2
    exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
start=$SECONDS
status=0
# The compile commands are GCC's: clang does not know some of its warning options.
run-clang-tidy -p "$build_dir" -j "$(nproc)" -quiet -header-filter="^$root/src/" \
    -extra-arg=-Wno-unknown-warning-option "^$root/src/" >"$log" 2>&1 || status=$?
if ((status != 0)); then
    # The findings with their code, without the colours, the commands run-clang-tidy echoes
    # and the counts of warnings suppressed in Qt's and the system's headers.
    sed -E 's/\x1b\[[0-9;]*m//g' "$log" |
        grep -vE '^(clang-tidy(-[0-9]+)? |[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings)' >&2 ||
        true
    echo "check-tidy: findings above, in $files sources checked under src/ (.clang-tidy names the checks and why)" >&2
    exit 1
fi
echo "check-tidy: the $files sources under src/ are clean ($((SECONDS - start))s)"
