#!/usr/bin/env bash
# Fails when a source file includes a folder of a higher layer. Each layer may include
# its own folder and any folder below it; import, posting and capture share a level and stay
# out of each other.
#   records <- database <- host <- import, posting, capture <- sheet <- window <- app
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A rank=([records]=0 [database]=1 [host]=2 [import]=3 [posting]=3 [capture]=3 [sheet]=4 [window]=5 [app]=6)

status=0
for dir in "${!rank[@]}"; do
    [[ -d $dir ]] || continue
    while IFS=: read -r file line target; do
        [[ -n $file ]] || continue
        if [[ -z ${rank[$target]+x} ]]; then
            echo "check-layers: $file:$line includes unknown folder '$target'" >&2
            status=1
        elif [[ $target != "$dir" ]] && ((rank[$target] >= rank[$dir])); then
            echo "check-layers: $file:$line ($dir) includes $target, which is not below it" >&2
            status=1
        fi
    done < <(grep -rnoE '^#include "[a-z]+/' "$dir" | sed -E 's#^([^:]+):([0-9]+):\#include "([a-z]+)/#\1:\2:\3#')
done
if ((status == 0)); then
    echo "check-layers: every include points down"
fi
exit "$status"
