#!/usr/bin/env bash
# `cmake --install` into a scratch prefix puts the programs and both manual
# pages in place, and the pages format without warnings.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vellumar bin/velltool share/man/man1/vellumar.1 share/man/man1/velltool.1; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
"$prefix/bin/velltool" --version | grep -qx 'velltool 2.00'
if command -v groff >/dev/null; then
  for page in vellumar velltool; do
    warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
    [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
  done
fi
echo "installed: programs and manual pages"
