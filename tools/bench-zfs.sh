#!/bin/sh
# Reads a 32 MB file from a RAID-Z1 pool of three disks with SHA-256 checksums and lzjb
# compression (made by zfs-fuse), through the loader's own pool reader on the simulated PC,
# with all disks and with one missing (every block rebuilt from parity); checks the bytes and
# prints the times against sha256sum of the same bytes (the checksum's cost, the floor) and
# their ratio. Needs root and /dev/fuse.
# Usage: tools/bench-zfs.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
if [ "${2:-}" = inside ]; then
    # In the daemon's namespace: the pool, its file, and the export (retried while the daemon
    # is still busy with the pool).
    tmp=$3
    for i in 0 1 2; do truncate -s 64M /dev/shm/disk$i; done
    zpool create -f -o cachefile=none -o ashift=9 -O checksum=sha256 -O compression=lzjb \
        -m "$tmp/mnt" bench raidz1 /dev/shm/disk0 /dev/shm/disk1 /dev/shm/disk2
    cp "$tmp/big" "$tmp/mnt/big"
    for i in $(seq 30); do
        zpool export bench 2>/dev/null && exit 0
        sleep 0.5
    done
    zpool export bench
    exit 0
fi
cmake --build "$build" --target bench_read_poolboot >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Half random, half text: lzjb has something to do on every block but gains only on the text.
head -c 16M /dev/urandom >"$tmp/big"
yes "a line of text that compresses well under lzjb, again and again" | head -c 16M >>"$tmp/big"
sh "$top/tools/zfs-fuse-private.sh" "$tmp/vdevs" "$tmp/work" sh "$0" "$build" inside "$tmp"
python3 -B "$top/tests/fixtures/zfs_label.py" disk "$tmp"/vdevs/disk[0-2]

now() { date +%s%N; }
t0=$(now)
sha256sum "$tmp/big" >/dev/null
t1=$(now)
floor=$((t1 - t0))
for disks in "disk0,disk1,disk2" "disk0,disk2"; do
    images=$(echo "$disks" | sed "s|disk|$tmp/vdevs/disk|g")
    t0=$(now)
    loader=$("$build/tools/bench_read_poolboot" "$images" zfs0:/big "$tmp/loader.out")
    t1=$(now)
    cmp -s "$tmp/loader.out" "$tmp/big" || { echo "loader read other bytes" >&2; exit 1; }
    awk -v d="$disks" -v l=$((t1 - t0)) -v s="$floor" -v what="$loader" 'BEGIN {
        printf "RAID-Z1 (%s): loader %.3f s, sha256sum %.3f s, ratio %.2f, %.1f MB/s\n  loader: %s\n",
               d, l / 1e9, s / 1e9, l / s, 32 / (l / 1e9), what }'
done
