#!/usr/bin/env bash
# Fails when a library under src/ includes a header of a library above it.
# The order is the direction of dependencies, lowest first.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
order=(platform store screen ui fields layouts validation interchange define designer browse output exchange tools shell)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
status=0
for dir in "$src"/*/; do
  lib=$(basename "$dir")
  me=$(rank "$lib")
  if [ "$me" -lt 0 ]; then echo "unknown library folder: $lib (add it to scripts/check_layers.sh)"; status=1; continue; fi
  while IFS=: read -r file line inc; do
    used=${inc%%/*}
    [ "$used" = "$lib" ] && continue
    them=$(rank "$used")
    if [ "$them" -lt 0 ] || [ "$them" -gt "$me" ]; then
      echo "$file:$line: $lib includes $inc, which is not below it"; status=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' "$dir" | sed -E 's/:#include "/:/; s/"$//')
done
[ $status -eq 0 ] && echo "layering: every include runs downwards"
exit $status
