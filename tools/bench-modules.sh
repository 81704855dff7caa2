#!/bin/sh
# Loads a 32 MB i386 kernel and 20 modules from an ext2 image through the loader on the
# simulated PC, cats the same files out of the image with debugfs, and prints the bytes per
# second of host processor time of each and their ratio. The kernel is the test kernel with 32 MB
# of the host's own programs in its data; the modules are copies of a test module.
# Each side runs five times; the figures are the medians.
# Usage: tools/bench-modules.sh [BUILD_DIR] (default: build; built with RelWithDebInfo, no
# sanitizers, for numbers that mean something)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
src=$top/tests/fixtures/elf
cmake --build "$build" --target bench_load >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/boot/kernel"

find /usr/bin -type f | sort | xargs cat 2>/dev/null | head -c 32M >"$tmp/payload"
printf '.section .data.payload,"aw"\n.incbin "%s"\n.section .note.GNU-stack,"",@progbits\n' \
    "$tmp/payload" >"$tmp/payload.s"
cflags="-m32 -ffreestanding -fno-asynchronous-unwind-tables -fno-stack-protector -O1 -I$src"
ldflags="-m elf_i386 --hash-style=sysv -z max-page-size=0x1000 -z start-stop-visibility=default"
gcc $cflags -fno-pic -c "$src/kernel.c" -o "$tmp/kernel.o"
gcc -m32 -c "$tmp/payload.s" -o "$tmp/payload.o"
ld $ldflags -E --no-dynamic-linker -Ttext-segment=0xc0400000 -e _start \
    -o "$tmp/tree/boot/kernel/kernel" "$tmp/kernel.o" "$tmp/payload.o"
gcc $cflags -fPIC -c "$src/plain.c" -o "$tmp/plain.o"
ld $ldflags -shared -o "$tmp/plain.ko" "$tmp/plain.o"
files=/boot/kernel/kernel
for i in $(seq -w 1 20); do
    cp "$tmp/plain.ko" "$tmp/tree/boot/kernel/m$i.ko"
    files="$files /boot/kernel/m$i.ko"
done
img=$tmp/ext2.img
mke2fs -q -F -t ext2 -b 4096 -d "$tmp/tree" "$img" 48M >/dev/null 2>&1

# Processor seconds (user and system) of a command, its output dropped as the loader's is kept
# in memory.
cpu() {
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$@"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for f in $files; do echo "cat $f"; done >"$tmp/commands"
rounds=5
for i in $(seq $rounds); do
    "$build/tools/bench_load" "$img" $files >"$tmp/loader.$i"
    cpu debugfs -f "$tmp/commands" "$img" >>"$tmp/debugfs.times"
done
debugfs_bytes=$(cat "$tmp/tree/boot/kernel"/* | wc -c)
debugfs_cpu=$(median <"$tmp/debugfs.times")
loader_cpu=$(cat "$tmp/loader".* | awk '{ print $9 }' | median)
loader=$(cat "$tmp/loader.1")
echo "$loader" | awk -v dc="$debugfs_cpu" -v db="$debugfs_bytes" -v lc="$loader_cpu" -v r=$rounds '{
    bytes = $3
    printf "kernel and 20 modules, medians of %d rounds: loader %.1f MB/s (%d bytes, %.3f s), debugfs cat %.1f MB/s (%d bytes, %.3f s), ratio %.2f\n  loader: %s\n",
           r, bytes / lc / 1e6, bytes, lc, db / dc / 1e6, db, dc, (bytes / lc) / (db / dc), $0 }'
