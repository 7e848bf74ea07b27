#!/usr/bin/env bash
# Prints how many jobs to run at once: one per core this process may use
# (nproc honours taskset and cgroup limits), but no more than the available
# memory holds. A compile job is given 1 GiB (a translation unit that
# includes CLI11 or GoogleTest takes up to about 470 MB, the link of a test
# program under the sanitizers more); a test job 512 MiB, and one more than
# the cores, since the tests spend part of their time in forks and on the
# disk. At least 1.
# Usage: scripts/jobs.sh [build|test]   (default: build)
set -euo pipefail
case ${1:-build} in
  build) per_mib=1024 extra=0 ;;
  test) per_mib=512 extra=1 ;;
  *) echo "usage: scripts/jobs.sh [build|test]" >&2; exit 2 ;;
esac
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)
jobs=$((cores + extra))
avail_kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
if [ -n "$avail_kib" ]; then
  by_memory=$((avail_kib / 1024 / per_mib))
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
[ "$jobs" -lt 1 ] && jobs=1
echo "$jobs"
