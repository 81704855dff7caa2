#!/bin/sh
# The ZFS block reader's microbenchmarks: RAID-Z1 reads of 128 KiB blocks with all disks and
# with one disk missing (each block rebuilt from parity), and the reader's SHA-256 over a 32 MB
# file against sha256sum of the same file (same digest required), with the ratios.
# Usage: tools/bench-zfs-blocks.sh [BUILD_DIR] (default: build, RelWithDebInfo without
# sanitizers)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target bench_zfs_blocks >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
find /usr/bin -type f | sort | xargs cat 2>/dev/null | head -c 32M >"$tmp/file"

out=$("$build/tools/bench_zfs_blocks" "$tmp/file")
echo "$out" | head -n 1
now() { date +%s%N; }
t0=$(now)
theirs=$(sha256sum "$tmp/file" | cut -d' ' -f1)
t1=$(now)
set -- $(echo "$out" | tail -n 1)
[ "$1" = "$theirs" ] || { echo "the reader's SHA-256 differs from sha256sum's" >&2; exit 1; }
awk -v ours="$2" -v s=$((t1 - t0)) 'BEGIN {
    printf "SHA-256 of 32 MB: reader %.3f s, sha256sum %.3f s, ratio %.2f\n", ours, s / 1e9, ours / (s / 1e9) }'
