#!/usr/bin/env bash
# Fails when a settings key of src/host/Settings.h has no row in README.md's settings table
# (a row "| `SECTION` | ... `KEY` ..."), when a document README.md links is not installed
# with the package, or when a document cites a heading (README.md's "X", see "X", "X"
# above) that no heading begins with; names each.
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
# The README is shipped in /usr/share/doc/hotel-tel with the documents it links.
links=0
while read -r target; do
    links=$((links + 1))
    if ! grep -qF "\${PROJECT_SOURCE_DIR}/$target" dist/CMakeLists.txt; then
        echo "check-docs: README.md links $target, which dist/CMakeLists.txt does not install" >&2
        missing=$((missing + 1))
    fi
done < <(grep -oE '\]\([^)#: ]+' README.md | sed 's/^](//' | sort -u)

headings_of() { sed -nE 's/^#+ +(.*)$/\1/p' "$1"; }
cites=0
for doc in README.md docs/*.md dist/*.in dist/hotel-tel.1; do
    while IFS= read -r cite; do
        cites=$((cites + 1))
        heading=$(sed -E 's/.*"([^"]+)".*/\1/' <<<"$cite")
        if [[ $cite == README* || $doc == dist/* ]]; then where=README.md; else where=$doc; fi
        if ! headings_of "$where" | awk -v h="$heading" 'index($0, h) == 1 { found = 1 } END { exit !found }'; then
            echo "check-docs: $doc cites \"$heading\", which no heading of $where begins with" >&2
            missing=$((missing + 1))
        fi
    done < <(grep -ohE "README(\.md)?('s)? \"[^\"]+\"|(see|under) \"[A-Z][^\"]+\"|\"[A-Z][^\"]+\" (above|below)" "$doc")
done

if ((missing)); then
    exit 1
fi
echo "check-docs: all $keys settings are in README.md's table; its $links linked documents are" \
    "installed; the $cites headings the documents cite exist"
