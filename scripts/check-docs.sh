#!/usr/bin/env bash
# Fails when a settings key of src/host/Settings.h has no row in README.md's settings table
# (a row "| `SECTION` | ... `KEY` ..."), and names each missing one.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=0
keys=0
while read -r section key; do
    keys=$((keys + 1))
    if ! grep -E "^\| \`$section\` \|" README.md | grep -qF "\`$key\`"; then
        echo "check-docs: README.md's settings table has no row for [$section] $key" >&2
        missing=$((missing + 1))
    fi
done < <(sed -nE 's/.*Setting<[^>]+> [A-Za-z]+\{"([^"]+)", "([^"]+)".*/\1 \2/p' src/host/Settings.h)

if ((keys == 0)); then
    echo "check-docs: found no settings in src/host/Settings.h" >&2
    exit 1
fi
if ((missing)); then
    exit 1
fi
echo "check-docs: all $keys settings are in README.md's table"
