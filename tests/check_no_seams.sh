#!/usr/bin/env bash
# The shipped libraries carry no test seam: no symbol of the seams (stops,
# the power-cut model, injected faults, call counters, the fixed date, beep
# observation) and no reference to _exit, which only a stop seam calls.
# Usage: check_no_seams.sh SHIPPED_LIB... [--seamed TEST_LIB]
# With --seamed, the same patterns must be found in the test library: the
# check would otherwise pass on patterns that match nothing.
set -euo pipefail
pattern='tulva::plat::test::|SeamState|powerCut|::injected\(|stopAtWrite|failAtCall|fixDate|beepCount|(^| )U _exit($|@)'
shipped=()
seamed=""
while [ $# -gt 0 ]; do
  case $1 in
    --seamed) seamed=$2; shift 2 ;;
    *) shipped+=("$1"); shift ;;
  esac
done
status=0
for lib in "${shipped[@]}"; do
  found=$(nm -C "$lib" 2>/dev/null | grep -E "$pattern" || true)
  if [ -n "$found" ]; then
    echo "$lib carries test seams:"
    echo "$found" | head -20
    status=1
  else
    echo "$lib: no test seam"
  fi
done
if [ -n "$seamed" ]; then
  hits=$(nm -C "$seamed" | grep -Ec "$pattern" || true)
  if [ "$hits" -eq 0 ]; then
    echo "$seamed shows none of the seam symbols: the patterns are stale"
    status=1
  fi
fi
exit $status
