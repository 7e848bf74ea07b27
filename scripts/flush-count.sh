#!/usr/bin/env bash
# Flushes to the disk per call of each kind, syncing on: runs the probe
# (benchmarks/flush_probe.cpp) under strace and counts its fsync, fdatasync,
# sync_file_range and msync calls between the probe's phase marks. Builds
# nothing: build the flush_probe target first.
#
#   scripts/flush-count.sh BUILD_DIR [CALLS] [--write-through]
set -euo pipefail

if [[ $# -lt 1 || $# -gt 3 ]]; then
    echo "usage: $0 BUILD_DIR [CALLS] [--write-through]" >&2
    exit 2
fi
build=$1
calls=${2:-100}
extra=()
if [[ $# -eq 3 ]]; then
    [[ $3 == --write-through ]] || { echo "$0: unknown option $3" >&2; exit 2; }
    extra=(--write-through)
fi
[[ $calls =~ ^[1-9][0-9]*$ ]] || { echo "$0: CALLS must be a positive number" >&2; exit 2; }
probe=$build/benchmarks/flush_probe
[[ -x $probe ]] || { echo "$0: no $probe (cmake --build $build --target flush_probe)" >&2; exit 2; }
command -v strace >/dev/null || { echo "$0: strace is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The probe's marks are its writes to standard error; the opens are traced
# too, for a file opened to sync every write (O_SYNC, O_DSYNC) instead.
if ! strace -f -qq -s 64 -o "$work/trace" -e signal=none \
        -e trace=fsync,fdatasync,sync_file_range,msync,write,open,openat \
        "$probe" "$work/book" "$calls" "${extra[@]}" 2>"$work/stderr"; then
    echo "$0: the probe failed:" >&2
    grep -v '^flush-probe: phase' "$work/stderr" >&2 || true
    exit 1
fi

awk -v calls="$calls" -v mode="${extra[*]:-}" '
    /write\(2, "flush-probe: phase / {
        match($0, /phase [a-z ]+/)
        phase = substr($0, RSTART + 6, RLENGTH - 6)
        if (!(phase in seen)) { seen[phase] = 1; order[++count] = phase }
        next
    }
    phase == "" { next }
    /(^|[ \t])(fsync|fdatasync|sync_file_range|msync)\(/ {
        match($0, /(fsync|fdatasync|sync_file_range|msync)\(/)
        kind = substr($0, RSTART, RLENGTH - 1)
        flushes[phase]++
        byKind[phase, kind]++
    }
    /open(at)?\(.*O_(D)?SYNC/ { syncOpens[phase]++ }
    END {
        printf "flushes with syncing on%s, %d calls of each kind\n", mode == "" ? "" : " and write-through", calls
        printf "%-16s %9s %10s  %s\n", "phase", "flushes", "per call", "by kind"
        for (i = 1; i <= count; i++) {
            p = order[i]
            if (p == "end") continue
            per = (p == "setup" || p == "disconnect") ? "-" : sprintf("%.2f", flushes[p] / calls)
            kinds = ""
            split("fsync fdatasync sync_file_range msync", names, " ")
            for (k = 1; k <= 4; k++)
                if ((p, names[k]) in byKind) kinds = kinds sprintf("%s %d  ", names[k], byKind[p, names[k]])
            if (syncOpens[p] > 0) kinds = kinds sprintf("(opens with O_SYNC/O_DSYNC: %d)", syncOpens[p])
            printf "%-16s %9d %10s  %s\n", p, flushes[p] + 0, per, kinds
        }
    }' "$work/trace"
