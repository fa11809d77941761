#!/usr/bin/env bash
# Opens the golden export files (ASCII, DIF, dBASE II) with a widely used
# spreadsheet library from the npm registry and with Python's csv module, and
# checks that both see the values the program exported. Skips (77) when node,
# npm or the registry are not at hand.
set -uo pipefail
golden=$(cd "$(dirname "$0")/../interchange/golden" && pwd)
work=${1:-${TMPDIR:-/tmp}}/vellumar-spreadsheet-check
command -v node >/dev/null && command -v npm >/dev/null || { echo "no node/npm: skipped"; exit 77; }
mkdir -p "$work"
if [ ! -d "$work/node_modules/xlsx" ]; then
  (cd "$work" && npm install --silent --no-audit --no-fund xlsx@0.18.5 >/dev/null 2>&1) ||
    { echo "xlsx not installable: skipped"; exit 77; }
fi
NODE_PATH="$work/node_modules" node "$(dirname "$0")/read_with_spreadsheet_tool.js" "$golden" || exit 1
python3 - "$golden/sample.asc" <<'PY' || exit 1
import csv, sys
with open(sys.argv[1], newline='', encoding='cp437') as f:
    rows = list(csv.reader(f))
want = [["Ann 'Al' Lee", "1234.50", "42", "12/24/2026", "2469.00", "First line\x11second line"],
        ["back\\slash", "-17.25", "", "1/2/1999", "-34.50", ""],
        ["Zed", "", "7", "", "", ""]]
if rows != want:
    print("csv read", rows); sys.exit(1)
print("sample.asc: python csv sees the same values")
PY
