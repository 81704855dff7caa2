#!/bin/sh
# Reads a 32 MB file from a Rock Ridge ISO 9660 image, once through the loader's own reader and
# CD driver on the simulated PC and once with isoinfo, checks that both read the same bytes, and
# prints the times, their ratio and the BIOS CD calls the loader made.
# Usage: tools/bench-cd9660.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_read >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tree"
head -c 32M /dev/urandom >"$tmp/tree/big"
img=$tmp/cd.iso
genisoimage -quiet -R -o "$img" "$tmp/tree"

now() { date +%s%N; }
t0=$(now)
loader=$("$build/tools/bench_read" --cdrom "$img" /big "$tmp/loader.out")
t1=$(now)
isoinfo -R -i "$img" -x /big >"$tmp/isoinfo.out"
t2=$(now)
cmp -s "$tmp/loader.out" "$tmp/tree/big" || { echo "loader read other bytes" >&2; exit 1; }
cmp -s "$tmp/isoinfo.out" "$tmp/tree/big" || { echo "isoinfo read other bytes" >&2; exit 1; }
awk -v l=$((t1 - t0)) -v i=$((t2 - t1)) -v what="$loader" 'BEGIN {
    printf "2048-byte sectors: loader %.3f s, isoinfo %.3f s, ratio %.2f\n  loader: %s\n",
           l / 1e9, i / 1e9, l / i, what }'
