#!/bin/sh
# Reads a 32 MB kernel from kernel.gz, the only file of an ext2 image, once through the
# loader's "zip" reader on the simulated PC (opening "/kernel") and once with zcat, checks that
# both give the kernel's bytes, and prints the times and their ratio. The kernel is made of the
# host's own programs, machine code that compresses as a kernel does.
# Usage: tools/bench-gzip.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_read >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tree"
find /usr/bin -type f | sort | xargs cat 2>/dev/null | head -c 32M >"$tmp/kernel"
gzip -9 -N -c "$tmp/kernel" >"$tmp/tree/kernel.gz"
compressed=$(stat -c %s "$tmp/tree/kernel.gz")
img=$tmp/ext2.img
mke2fs -q -F -t ext2 -b 4096 -d "$tmp/tree" "$img" $((compressed / 1048576 + 8))M >/dev/null 2>&1

now() { date +%s%N; }
t0=$(now)
loader=$("$build/tools/bench_read" "$img" /kernel "$tmp/loader.out")
t1=$(now)
zcat "$tmp/tree/kernel.gz" >"$tmp/zcat.out"
t2=$(now)
cmp -s "$tmp/loader.out" "$tmp/kernel" || { echo "loader read other bytes" >&2; exit 1; }
cmp -s "$tmp/zcat.out" "$tmp/kernel" || { echo "zcat read other bytes" >&2; exit 1; }
awk -v c="$compressed" -v l=$((t1 - t0)) -v z=$((t2 - t1)) -v what="$loader" 'BEGIN {
    printf "32 MB kernel from a %.1f MB kernel.gz: loader %.3f s, zcat %.3f s, ratio %.2f\n  loader: %s\n",
           c / 1048576, l / 1e9, z / 1e9, l / z, what }'
