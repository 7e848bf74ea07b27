#!/usr/bin/env bash
# Checks the manual pages against what they describe: each page renders
# without a warning, tulva(1) has an entry for every subcommand the program
# lists in its help, and tulva(3) names every function of the header.
# Usage: check_man_pages.sh MAN_DIR TULVA_PROGRAM HEADER
set -euo pipefail
man=$1
program=$2
header=$3
bad=0

if command -v groff >/dev/null; then
    for page in "$man"/*.[0-9]; do
        warnings=$(groff -man -ww -z "$page" 2>&1 || true)
        if [ -n "$warnings" ]; then
            echo "$(basename "$page"): $warnings"
            bad=1
        fi
    done
else
    echo "groff not installed: rendering not checked"
fi

# Subcommands: the lines of the help between "Subcommands:" and the end.
commands=$("$program" --help | awk '/^Subcommands:/ {on = 1; next} on && NF {print $1}')
[ -n "$commands" ] || { echo "no subcommands in the help of $program"; exit 1; }
for c in $commands; do
    # An entry is a tagged paragraph whose tag begins with the command.
    if ! grep -Eq "^\.BR? ${c//-/\\\\-}( |$)" "$man/tulva.1"; then
        echo "tulva.1: no entry for the subcommand $c"
        bad=1
    fi
done

# Declarations: a return type, the name, the parameters, on one line.
functions=$(grep -E '^[A-Za-z_][A-Za-z_0-9 ]*[ *][A-Za-z_0-9]+\(.*\);' "$header" | grep -v '^typedef' |
    sed -E 's/^[A-Za-z_0-9 ]*[ *]([A-Za-z_0-9]+)\(.*/\1/')
for f in $functions; do
    if ! grep -Eq "^\.BR? $f( |$)" "$man/tulva.3"; then
        echo "tulva.3: the function $f is not named"
        bad=1
    fi
done

[ "$bad" = 0 ] || exit 1
echo "manual pages render cleanly; tulva.1 covers $(echo "$commands" | wc -l) subcommands, tulva.3 $(echo "$functions" | wc -l) functions"
