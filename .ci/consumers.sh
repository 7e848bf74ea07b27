#!/usr/bin/env bash
# Consumes the library as an application would, from outside the tree:
# installs a build into a temporary prefix and builds three small C
# consumers against it (CMake find_package with the static library,
# pkg-config --static, the shared library with exported functions only),
# and a fourth that takes the sources in with add_subdirectory; then builds the Debian package, installs it, builds against it, and
# removes it again. Each consumer lists a sample book and must print what
# korvel prints.
# Usage: .ci/consumers.sh BUILD_DIR   (a configured and built top-level build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: consumers.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
jobs=${TULVA_JOBS:-$(bash "$root/scripts/jobs.sh")}  # TULVA_JOBS caps it on a shared machine

fail() { echo "consumers: $*" >&2; exit 1; }

# The sources are copied, so nothing reaches back into the tree.
cp -r "$root/tests/consumers" "$work/src"

echo "-- install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "-- a sample book, and what korvel lists of it"
mkdir "$work/book"
(cd "$work/book" && "$build/examples/household" >/dev/null && "$prefix/bin/korvel" >"$work/expected.txt")
[ -s "$work/expected.txt" ] || fail "korvel listed nothing"

# Runs a consumer in the book and compares its listing with korvel's.
lists_book() {
    local what=$1 program=$2
    (cd "$work/book" && "$program" >"$work/got.txt" 2>"$work/err.txt") || {
        cat "$work/err.txt" >&2
        fail "$what: the program failed"
    }
    cmp -s "$work/expected.txt" "$work/got.txt" || {
        diff "$work/expected.txt" "$work/got.txt" | head -20
        fail "$what: the listing differs from korvel's"
    }
    echo "$what: lists the book ($(wc -l <"$work/got.txt") lines, as korvel)${3:+; $(cat "$work/err.txt")}"
}

echo "-- C-only CMake project, find_package(tulva), tulva::static"
cmake -S "$work/src/cmake-static" -B "$work/cmake-static" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-static" -j"$jobs" >/dev/null
if objdump -p "$work/cmake-static/list_book" | grep -q 'NEEDED.*libtulva'; then
    fail "cmake-static: linked the shared library"
fi
lists_book cmake-static "$work/cmake-static/list_book" format

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libdir=$(pkg-config --variable=libdir tulva)
includedir=$(pkg-config --variable=includedir tulva)
[ -f "$libdir/libtulva.a" ] || fail "tulva.pc names $libdir, which holds no libtulva.a"

echo "-- C program, pkg-config --static --cflags --libs tulva"
make -s -C "$work/src/pkgconfig-static" >/dev/null
objdump -p "$work/src/pkgconfig-static/list_book" | grep -q NEEDED && fail "pkgconfig-static: not a static program"
lists_book pkgconfig-static "$work/src/pkgconfig-static/list_book" format

echo "-- C program against libtulva.so, exported functions only"
make -s -C "$work/src/shared" TULVA_INCLUDEDIR="$includedir" TULVA_LIBDIR="$libdir" >/dev/null
objdump -p "$work/src/shared/list_book" | grep -q 'NEEDED *libtulva.so.1$' || fail "shared: does not load libtulva.so.1"
lists_book shared "$work/src/shared/list_book"
unset PKG_CONFIG_PATH

echo "-- C-only CMake project, add_subdirectory of the sources, tulva::static"
cmake -S "$work/src/subdirectory" -B "$work/subdirectory" -DTULVA_SOURCE_DIR="$root" >/dev/null
cmake --build "$work/subdirectory" -j"$jobs" >/dev/null
cmake --install "$work/subdirectory" --prefix "$work/sub-prefix" >/dev/null
[ ! -e "$work/sub-prefix" ] || fail "subdirectory: a subproject installed files"
lists_book subdirectory "$work/subdirectory/list_book" format

echo "-- Debian package"
if [ "${TULVA_SKIP_DEB:-}" = 1 ]; then
    echo "skipped (TULVA_SKIP_DEB=1)"
    exit 0
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
# Other checkouts on this machine may run the same check: one at a time.
exec 9>"${TMPDIR:-/tmp}/tulva-deb-check.lock"
flock -w 900 9 || fail "another run kept the package check locked for 15 minutes"
if dpkg-query -W -f='${Status}' tulva 2>/dev/null | grep -q 'ok installed'; then
    fail "a tulva package is installed already; remove it, or set TULVA_SKIP_DEB=1"
fi
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/deb/tulva_*.deb)
echo "built $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
$sudo dpkg -i "$deb" >/dev/null
dpkg -L tulva >"$work/deb-files.txt"
removed=0
remove() { [ "$removed" = 1 ] || { $sudo dpkg -r tulva >/dev/null; removed=1; }; }
# Whatever happens from here, the package does not stay on the machine.
trap '$sudo dpkg --purge tulva >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

rm -rf "$work/src" && cp -r "$root/tests/consumers" "$work/src"
make -s -C "$work/src/shared" >/dev/null
objdump -p "$work/src/shared/list_book" | grep -q 'NEEDED *libtulva.so.1$' || fail "deb: does not load libtulva.so.1"
lists_book "deb, cc list_book.c -ltulva" "$work/src/shared/list_book"
cmake -S "$work/src/cmake-static" -B "$work/deb-cmake" >/dev/null
cmake --build "$work/deb-cmake" -j"$jobs" >/dev/null
lists_book "deb, find_package tulva::static" "$work/deb-cmake/list_book" format
man -w tulva.3 korvel.1 tulva.1 >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] || fail "deb: manual pages not found by man"

remove
left=0
while read -r f; do
    # Shared directories such as /usr/lib stay; the package's own go.
    if [ -e "$f" ] && { [ ! -d "$f" ] || [[ $f == *tulva* ]]; }; then
        echo "left behind: $f"
        left=1
    fi
done <"$work/deb-files.txt"
[ "$left" = 0 ] || fail "deb: files remain after dpkg -r"
# Only the maintainer scripts' record stays until the purge.
$sudo dpkg --purge tulva >/dev/null
status=$(dpkg-query -W -f='${Status}' tulva 2>/dev/null || true)
case "$status" in "" | *not-installed) ;; *) fail "deb: still '$status' after the purge" ;; esac
echo "deb: installed, used, removed and purged; none of its $(grep -c . "$work/deb-files.txt") paths left but the shared directories"
