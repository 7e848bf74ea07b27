#!/usr/bin/env bash
# The command-line parser belongs to the program's shell alone: no source
# or header outside SHELL_DIR includes CLI11, and the core does not link it,
# so that another front end links the core without it.
# Usage: check_parser_in_shell.sh SOURCE_ROOT SHELL_DIR CORE_LINK_LIBRARIES
set -euo pipefail
root=$(cd "${1:?usage: check_parser_in_shell.sh SOURCE_ROOT SHELL_DIR CORE_LINK_LIBRARIES}" && pwd)
shell=$(cd "${2:?no shell directory}" && pwd)
core_links=${3-}

# Every source and header of the tree but the shell's; build trees (a
# directory holding CMakeCache.txt) and the repository's own files are not
# the tree's sources.
mapfile -d '' files < <(find "$root" \( -name .git -o -path "$shell" -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
                             -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) -print0)
[ "${#files[@]}" -gt 0 ] || { echo "no sources found below $root"; exit 1; }
[ -f "$shell/commands.h" ] || { echo "$shell is not the shell: it has no commands.h"; exit 1; }

status=0
found=$(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]CLI/' "${files[@]}" || true)
if [ -n "$found" ]; then
    echo "CLI11 included outside the shell ($shell):"
    echo "$found"
    status=1
fi
if [[ "$core_links" == *CLI11* ]]; then
    echo "the core links CLI11: $core_links"
    status=1
fi
[ $status -ne 0 ] || echo "CLI11 only in $shell (${#files[@]} other files looked at); the core links: ${core_links:-nothing}"
exit $status
