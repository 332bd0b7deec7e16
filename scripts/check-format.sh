#!/usr/bin/env bash
# Fails when a C++ source differs from what clang-format makes of it with the repository's
# .clang-format, and names each such file. "clang-format -i FILE" fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort)
if ((${#files[@]} == 0)); then
    echo "check-format: no sources found under src tests bench fuzz" >&2
    exit 1
fi

unformatted=()
status=0
for file in "${files[@]}"; do
    if ! output=$(clang-format --style=file --dry-run --Werror "$file" 2>&1); then
        if [[ "$output" == *clang-format-violations* ]]; then
            unformatted+=("$file")
        else
            # Not a difference in layout (e.g. a broken .clang-format): show it.
            echo "check-format: clang-format failed on $file: $output" >&2
            status=1
        fi
    fi
done

if ((${#unformatted[@]} > 0)); then
    printf 'check-format: not formatted: %s\n' "${unformatted[@]}" >&2
    echo "check-format: ${#unformatted[@]} of ${#files[@]} files differ; clang-format -i FILE formats one" >&2
    exit 1
fi
if ((status != 0)); then
    exit "$status"
fi
echo "check-format: all ${#files[@]} files formatted"
