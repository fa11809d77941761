#!/usr/bin/env bash
# Builds Vellumar and starts it in this terminal: ./run.sh [database]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
source ./scripts/ensure_packages.sh
ensure_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target vellumar velltool help_file >/dev/null
cd "$OLDPWD" 2>/dev/null || true
# The help file is found along PATH.
PATH="$here/build:$PATH" exec "$here/build/vellumar" "$@"
