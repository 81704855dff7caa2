#!/bin/sh
# Loads a 32 MB i386 kernel and 20 modules from an ext2 image through the loader on the
# simulated PC, and cats the same files out of the image with debugfs, and prints the bytes per
# second of host processor time of each and their ratio. The kernel is the test kernel with 32 MB
# of the host's own programs in its data; the modules are copies of a test module.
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

# Processor seconds (user and system) of a command, its output discarded.
cpu() { /usr/bin/time -f '%U %S' -o "$tmp/time" "$@" >"$tmp/out" 2>/dev/null; awk '{ print $1 + $2 }' "$tmp/time"; }
loader=$("$build/tools/bench_load" "$img" $files)
for f in $files; do echo "cat $f"; done >"$tmp/commands"
debugfs_cpu=$(cpu debugfs -f "$tmp/commands" "$img")
debugfs_bytes=$(stat -c %s "$tmp/out")
echo "$loader" | awk -v dc="$debugfs_cpu" -v db="$debugfs_bytes" '{
    bytes = $3; seconds = $9
    printf "kernel and 20 modules: loader %.1f MB/s (%d bytes, %.3f s), debugfs cat %.1f MB/s (%d bytes, %.3f s), ratio %.2f\n  loader: %s\n",
           bytes / seconds / 1e6, bytes, seconds, db / dc / 1e6, db, dc, (bytes / seconds) / (db / dc), $0 }'
