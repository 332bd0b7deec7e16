#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a bounded time (FUZZ_SECONDS, default 60). Crashes fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${FUZZ_SECONDS:-60}
# The "fuzz" preset of CMakePresets.json: clang, build-fuzz/, the three targets below.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in fuzz_callline fuzz_tavroini fuzz_converter; do
    corpus=build-fuzz/corpus-$target
    mkdir -p "$corpus"
    echo "fuzz.sh: $target for ${seconds}s"
    log=build-fuzz/$target.log
    status=0
    QT_QPA_PLATFORM=offscreen build-fuzz/fuzz/$target -max_total_time="$seconds" -max_len=65536 \
        -print_final_stats=1 "$corpus" fuzz/seeds >"$log" 2>&1 || status=$?
    grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' "$log" || true
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$log" >&2
        echo "fuzz.sh: $target failed (exit $status)" >&2
        exit 1
    fi
done
