#!/bin/sh
# Reads a 32 MB file from UFS images made by makefs, once through the loader's own reader on
# the simulated PC and once with sleuthkit's icat, checks that both read the same bytes, and
# prints the best times of three runs, their ratio and the BIOS disk calls the loader made
# (the machine may be shared). sleuthkit finds a
# UFS2 superblock only at 65536, which makefs fills only with 64 KB blocks; the UFS1 image with
# 4 KB blocks shows the many small blocks. Usage: tools/bench-ufs.sh [BUILD_DIR] (default:
# build; built with RelWithDebInfo, no sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_read >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tree"
head -c 32M /dev/urandom >"$tmp/tree/big"

now() { date +%s%N; }
best() { # the shortest of three runs of a command, in nanoseconds
    shortest=
    for _ in 1 2 3; do
        t0=$(now)
        "$@" >/dev/null
        t=$(($(now) - t0))
        [ -z "$shortest" ] || [ "$t" -lt "$shortest" ] && shortest=$t
    done
    echo "$shortest"
}
for kind in 2:65536:8192 1:4096:512; do
    IFS=: read -r version block frag <<EOF
$kind
EOF
    img=$tmp/ufs$version-$block.img
    makefs -t ffs -o "version=$version,bsize=$block,fsize=$frag" -s 40m "$img" "$tmp/tree" \
        >/dev/null 2>&1
    inumber=$(ifind -n /big "$img")
    loader=$("$build/tools/bench_read" "$img" /big "$tmp/loader.out")
    icat "$img" "$inumber" >"$tmp/icat.out"
    cmp -s "$tmp/loader.out" "$tmp/tree/big" || { echo "loader read other bytes" >&2; exit 1; }
    cmp -s "$tmp/icat.out" "$tmp/tree/big" || { echo "icat read other bytes" >&2; exit 1; }
    l=$(best "$build/tools/bench_read" "$img" /big "$tmp/loader.out")
    d=$(best sh -c 'icat "$1" "$2" >"$3"' icat "$img" "$inumber" "$tmp/icat.out")
    awk -v v="$version" -v b="$block" -v l="$l" -v d="$d" -v what="$loader" 'BEGIN {
        printf "UFS%d, %d-byte blocks: loader %.3f s, icat %.3f s, ratio %.2f\n  loader: %s\n",
               v, b, l / 1e9, d / 1e9, l / d, what }'
done
