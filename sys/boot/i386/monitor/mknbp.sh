#!/bin/sh
# Makes a network boot image NAME.pxe, which PXE firmware loads at STAGE_BASE: the network
# stage's sector, the monitor (from the boot image's fixed part), zeros up to the loader's
# offset, then the loader image. Prints its checksum.
# usage: mknbp.sh OBJCOPY NM PXESTAGE.elf BOOT_FRONT.bin LOADER.elf OUT.pxe
set -eu
objcopy=$1 nm=$2 stage=$3 front=$4 elf=$5 out=$6
# The stage's link records where the loader goes.
offset=$("$nm" "$stage" | awk '$3 == "pxe_loader_offset" { print $1 }')
"$objcopy" -O binary "$stage" "$out.stage"
stage_size=$(wc -c <"$out.stage")
{
    cat "$out.stage"
    tail -c +$((stage_size + 1)) "$front"
} >"$out.tmp"
rm -f "$out.stage"
truncate -s $((0x$offset)) "$out.tmp"
"$objcopy" -O binary "$elf" "$out.loader"
cat "$out.loader" >>"$out.tmp"
rm -f "$out.loader"
mv "$out.tmp" "$out"
(cd "$(dirname "$out")" && sha256sum "$(basename "$out")") |
    while read -r sum file; do echo "$file: sha256 $sum"; done
