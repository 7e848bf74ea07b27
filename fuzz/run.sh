#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time from the seed corpus kept in fuzz/corpus,
# as many at once as there are cores (scripts/jobs.sh), so that each target
# has a core of its own for its seconds. New inputs go to a scratch corpus;
# the kept one is only read.
# A crash, a sanitizer report, a finding of a target, or an input that runs
# longer than the timeout (a loop that does not end) fails the run; its input
# is kept in the scratch directory, whose path is printed.
# Usage: fuzz/run.sh [seconds per target, default 60] [build directory, default build-fuzz]
# (on N cores the run takes about ceil(6 / N) times the seconds)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-60}
build=${2:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac
targets=(datetext book korvel journal log repair)

CC=clang CXX=clang++ cmake -S . -B "$build" -DTULVA_FUZZ=ON -DTULVA_BUILD_TESTS=OFF -DTULVA_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(bash scripts/jobs.sh)" --target "${targets[@]/#/fuzz_}" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tulva-fuzz-run-XXXXXX")
at_once=$(bash scripts/jobs.sh)
for t in "${targets[@]}"; do
  # A free core first: wait for one of the running targets to end.
  while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do wait -n || true; done
  mkdir -p "$work/$t/corpus" "$work/$t/found"
  (
    cd "$work/$t"
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/fuzz/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$t/found/" -print_final_stats=1 corpus "$root/fuzz/corpus/$t" >log 2>&1; then
      echo 0 >rc
    else
      echo $? >rc
    fi
  ) &
done
wait

failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$work/$t/rc" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -1)
  echo "fuzz_$t: ${runs:-?} runs in ${secs} s, exit $rc"
  if [ "$rc" != 0 ] || [ -n "$(ls -A "$work/$t/found")" ]; then
    failed=1
    grep -E "FINDING|ERROR|SUMMARY|runtime error" -A4 "$work/$t/log" | head -40 || true
    echo "inputs: $work/$t/found"
  fi
done
if [ "$failed" -eq 0 ]; then rm -rf "$work"; else echo "fuzzing found faults; logs in $work"; fi
exit "$failed"
