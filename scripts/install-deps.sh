#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: scripts/install-deps.sh [build|test]   (default: test, which includes build)
set -euo pipefail
what=${1:-test}
build=(cmake g++ pkg-config libcli11-dev libre2-dev)
test=(libgtest-dev make dpkg-dev groff-base python3 libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev hledger ledger python3-beancount beancount chromium)
want=("${build[@]}")
[ "$what" = test ] && want+=("${test[@]}")
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
