#!/usr/bin/env bash
# The log's fault sweep as the next program finds the book: the workload
# runs against the shipped library with the K-th call on the log failed
# (fail_log_call.so, preloaded), and a fresh process then reads the book:
# it must hold every entry the calls that returned 0 left, and nothing
# else, and pass the check. Every STRIDE-th K over the calls of a run.
# Usage: run.sh WORKLOAD INTERPOSER STRIDE SEED...
set -euo pipefail
workload=$1
interposer=$2
stride=$3
shift 3
work=$(mktemp -d "${TMPDIR:-/tmp}/tulva-log-faults-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
runs=0
for seed in "$@"; do
  mkdir -p "$work/count" && cd "$work/count"
  TULVA_LOG_CALLS="$work/calls" LD_PRELOAD="$interposer" "$workload" run "$seed" >/dev/null
  total=$(cat "$work/calls")
  cd "$work" && rm -rf count
  [ "$total" -gt 100 ] || { echo "seed $seed: only $total calls on the log"; exit 1; }
  for ((k = 1; k <= total; k += stride)); do
    dir="$work/s$seed-k$k"
    mkdir -p "$dir" && cd "$dir"
    TULVA_FAIL_LOG_CALL=$k LD_PRELOAD="$interposer" "$workload" run "$seed" >acknowledged
    if ! "$workload" read >found || ! cmp -s acknowledged found; then
      echo "seed $seed, failing log call $k: the next process finds another book"
      diff acknowledged found | head -5 || true
      failed=1
    fi
    runs=$((runs + 1))
    cd "$work" && rm -rf "$dir"
  done
done
echo "log fault sweep: $runs runs, every STRIDE=$stride-th call on the log failed once"
exit $failed
