#!/bin/sh
# Makes the demo disk from the tree beside this script: a GPT with a 1 MB "Brantix boot"
# partition for the boot image and a "Brantix UFS" partition holding the tree, the i386 test
# kernel as /boot/kernel/kernel and the modules of modules/ (built here by the system compiler
# and linker) in /boot/modules. One fixed date and identity, so that every build makes the same
# disk. The help is read 79 bytes a line and a tab takes 8 columns: its lines stay within 71
# characters after the tab, so that none is cut or wraps on the 80-column screen.
# usage: mkdemo.sh INSTALL-BOOT.py DISKSTAGE.bin NAME.boot KERNEL OUT.img
set -eu
tool=$1 stage=$2 image=$3 kernel=$4 out=$5
here=$(cd "$(dirname "$0")" && pwd)
tree=$out.tree
log=$out.log
rm -rf "$tree" "$out.tmp" "$out.fs"
run() { "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }; }
cp -R "$here/tree" "$tree"
mkdir -p "$tree/boot/kernel" "$tree/boot/modules"
cp "$kernel" "$tree/boot/kernel/kernel"
for source in "$here"/modules/*.c; do
    name=$(basename "$source" .c)
    run gcc -m32 -ffreestanding -fno-asynchronous-unwind-tables -fno-stack-protector -O1 -fPIC \
        -I"$here/../tests/fixtures/elf" -c "$source" -o "$out.$name.o"
    run ld -m elf_i386 --hash-style=sysv -z max-page-size=0x1000 -shared \
        -o "$tree/boot/modules/$name.ko" "$out.$name.o"
    rm "$out.$name.o"
done
date=1700000000
run makefs -t ffs -T $date -o version=1,bsize=16384,fsize=2048 -s 6m "$out.fs" "$tree"
# UFS1, where makefs gives every date its fixed time (UFS2 keeps the files' own). It leaves two
# of its memory addresses (in-core pointers, which readers ignore) in every copy of the
# superblock: zeroed, each copy found by its magic at byte 1372.
python3 - "$out.fs" <<'P'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    fs = bytearray(f.read())
    for at in range(0, len(fs) - 1376, 512):
        if struct.unpack_from("<I", fs, at + 1372)[0] == 0x011954:
            fs[at + 0x340:at + 0x350] = bytes(16)
    f.seek(0)
    f.write(fs)
P
truncate -s 8M "$out.tmp"
run sfdisk -q --no-reread --no-tell-kernel "$out.tmp" <<'T'
label: gpt
label-id: 4C6F6164-6572-4469-736B-000000000000
first-lba: 34
unit: sectors
start=34, size=2014, type=83BD6B9D-7F41-11DC-BE0B-001560B84F0F, uuid=4C6F6164-6572-4469-736B-000000000001
start=2048, type=516E7CB6-6ECF-11D6-8FF8-00022D09712B, uuid=4C6F6164-6572-4469-736B-000000000003
T
dd if="$out.fs" of="$out.tmp" bs=512 seek=2048 conv=notrunc status=none
python3 "$tool" "$stage" "$image" "$out.tmp" >/dev/null
rm -rf "$tree" "$out.fs" "$log"
mv "$out.tmp" "$out"
echo "$(basename "$out"): sha256 $(sha256sum <"$out" | cut -d ' ' -f 1)"
