#!/usr/bin/env bash
# Compares the dynamic symbols that the shared library defines with the
# export list: the same names, nothing more, nothing less.
set -euo pipefail
so=$1
list=$2
want=$(grep -E '^[0-9]+[[:space:]]' "$list" | awk '{print $2}' | sort)
have=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TW]$/ {print $3}' | sed 's/@.*//' | sort)
if [ "$want" != "$have" ]; then
  echo "exported symbols differ from $list:"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
count=$(echo "$have" | wc -l)
echo "exports match the list ($count names)"
