#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/install-deps.sh [build|test]   (default: test, which includes build)
set -euo pipefail
what=${1:-test}
build=(cmake g++ pkg-config libcli11-dev libre2-dev libcpp-httplib-dev)
test=(libgtest-dev make dpkg-dev groff-base python3 libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev hledger ledger python3-beancount beancount chromium nodejs)
want=("${build[@]}")
[ "$what" = test ] && want+=("${test[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's nodejs comes without npm; other builds of nodejs carry their own.
[ "$what" = test ] && ! command -v npm >/dev/null && missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The browser tests of tulva serve drive Debian's chromium with
# playwright-core, at the version its lock file names; no browser is
# downloaded.
if [ "$what" = test ]; then
  browser_tests="$(cd "$(dirname "$0")/.." && pwd)/cli/web/tests/browser"
  want_version=$(sed -n 's/.*"playwright-core": "\(.*\)".*/\1/p' "$browser_tests/package.json")
  have_version=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$browser_tests/node_modules/playwright-core/package.json" 2>/dev/null || true)
  if [ "$want_version" != "$have_version" ]; then
    (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
  fi
fi
