#!/usr/bin/env bash
# Each source of the tree is compiled once per build: the objects of the
# build's targets, as CMake lists them, come each from a source of their
# own, but for the sources given with --twice (the platform, compiled
# again with the test seams). An object that is missing means the build is
# not done. The counts are printed: objects, sources compiled, and the
# source files of the tree.
# Usage: check_compiled_once.sh SOURCE_ROOT OBJECT_LIST [--twice SOURCE]...
# OBJECT_LIST: one line per target, fields separated by tabs: the target,
# its source directory, its binary directory, then its objects.
set -euo pipefail
root=$(cd "${1:?usage: check_compiled_once.sh SOURCE_ROOT OBJECT_LIST [--twice SOURCE]...}" && pwd)
list=${2:?no object list}
shift 2
declare -A twice=()
while [ $# -gt 0 ]; do
    case $1 in
    --twice) twice[$(realpath -m "$2")]=1; shift 2 ;;
    *) echo "unknown argument $1"; exit 2 ;;
    esac
done

declare -A compiled=() by=()
objects=0 missing=0 status=0
while IFS=$'\t' read -r target srcdir bindir rest; do
    [ -n "$rest" ] || continue
    IFS=$'\t' read -r -a objs <<<"$rest"
    for obj in "${objs[@]}"; do
        objects=$((objects + 1))
        if [ ! -f "$obj" ]; then
            echo "$target: $obj is not built"
            missing=$((missing + 1))
            continue
        fi
        # CMake names an object after its source's path below the target's
        # source (or binary) directory, with ".." written as "__".
        rel=${obj#"$bindir/CMakeFiles/$target.dir/"}
        rel=${rel%.o}
        rel=$(sed -E 's#(^|/)__(/|$)#\1..\2#g; s#(^|/)__(/|$)#\1..\2#g' <<<"$rel")
        src=$(realpath -m "$srcdir/$rel")
        if [ ! -e "$src" ] && [ -e "$bindir/$rel" ]; then src=$(realpath -m "$bindir/$rel"); fi
        compiled[$src]=$((${compiled[$src]:-0} + 1))
        by[$src]="${by[$src]:-}${by[$src]:+, }$target"
    done
done <"$list"

for src in "${!compiled[@]}"; do
    allowed=1
    [ -z "${twice[$src]:-}" ] || allowed=2
    if [ "${compiled[$src]}" -gt "$allowed" ]; then
        echo "${src#"$root/"} is compiled ${compiled[$src]} times: by ${by[$src]}"
        status=1
    fi
done
for src in "${!twice[@]}"; do
    if [ "${compiled[$src]:-0}" -ne 2 ]; then
        echo "${src#"$root/"} should be compiled twice (once with the seams), is ${compiled[$src]:-0} times"
        status=1
    fi
done
tree=$(find "$root" \( -name .git -o -exec test -e '{}/CMakeCache.txt' \; \) -prune -o -type f \( -name '*.c' -o -name '*.cpp' \) -print | wc -l)
echo "objects: $objects; sources compiled: ${#compiled[@]}; source files in the tree: $tree"
if [ "$missing" -gt 0 ]; then
    echo "$missing objects are not built: build the tree before testing it"
    status=1
fi
exit $status
