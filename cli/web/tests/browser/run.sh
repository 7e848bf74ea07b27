#!/usr/bin/env bash
# Runs one browser test with the playwright-core that npm ci put beside it.
# Usage: run.sh NODE TEST.mjs
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  echo "playwright-core is not installed in $here: bash scripts/install-deps.sh test runs npm ci there"
  exit 1
fi
cd "$here"
exec "$1" "$here/$2"
