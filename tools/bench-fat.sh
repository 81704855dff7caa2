#!/bin/sh
# Reads a 32 MB file from FAT32 volumes with 512- and 4096-byte clusters, once through the
# loader's own reader on the simulated PC and once with mtools' mcopy, checks that both read
# the same bytes, and prints the times, their ratio and the BIOS disk calls the loader made.
# Usage: tools/bench-fat.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_read >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 32M /dev/urandom >"$tmp/big"
export MTOOLS_SKIP_CHECK=1

now() { date +%s%N; }
# FAT32 needs 65525 clusters at least: 40 MB of 512-byte clusters, 300 MB of 4096-byte ones.
for geometry in "1 40960" "8 307200"; do
    set -- $geometry
    img=$tmp/fat32-$1.img
    mkfs.fat -F 32 -s "$1" --invariant -C "$img" "$2" >/dev/null
    mcopy -i "$img" "$tmp/big" ::/big
    t0=$(now)
    loader=$("$build/tools/bench_read" "$img" /big "$tmp/loader.out")
    t1=$(now)
    mcopy -n -i "$img" ::/big "$tmp/mcopy.out"
    t2=$(now)
    cmp -s "$tmp/loader.out" "$tmp/big" || { echo "loader read other bytes" >&2; exit 1; }
    cmp -s "$tmp/mcopy.out" "$tmp/big" || { echo "mcopy read other bytes" >&2; exit 1; }
    awk -v c=$(($1 * 512)) -v l=$((t1 - t0)) -v m=$((t2 - t1)) -v what="$loader" 'BEGIN {
        printf "%d-byte clusters: loader %.3f s, mcopy %.3f s, ratio %.2f\n  loader: %s\n",
               c, l / 1e9, m / 1e9, l / m, what }'
    rm -f "$img"
done
