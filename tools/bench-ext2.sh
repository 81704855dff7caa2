#!/bin/sh
# Reads a 32 MB file from ext2 images with 1024- and 4096-byte blocks, once through the
# loader's own reader on the simulated PC and once with debugfs, checks that both read the
# same bytes, and prints the times, their ratio and the BIOS disk calls the loader made.
# Usage: tools/bench-ext2.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_read >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tree"
head -c 32M /dev/urandom >"$tmp/tree/big"

now() { date +%s%N; }
for block in 1024 4096; do
    img=$tmp/ext2-$block.img
    mke2fs -q -F -t ext2 -b "$block" -d "$tmp/tree" "$img" 40M >/dev/null 2>&1
    t0=$(now)
    loader=$("$build/tools/bench_read" "$img" /big "$tmp/loader.out")
    t1=$(now)
    debugfs -R "dump /big $tmp/debugfs.out" "$img" 2>/dev/null
    t2=$(now)
    cmp -s "$tmp/loader.out" "$tmp/tree/big" || { echo "loader read other bytes" >&2; exit 1; }
    cmp -s "$tmp/debugfs.out" "$tmp/tree/big" || { echo "debugfs read other bytes" >&2; exit 1; }
    awk -v b="$block" -v l=$((t1 - t0)) -v d=$((t2 - t1)) -v what="$loader" 'BEGIN {
        printf "%d-byte blocks: loader %.3f s, debugfs %.3f s, ratio %.2f\n  loader: %s\n",
               b, l / 1e9, d / 1e9, l / d, what }'
done
