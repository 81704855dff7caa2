#!/bin/sh
# Makes a boot image (the first stages' sector and the monitor, then the loader image) from a
# freestanding loader ELF, and optionally a bootable CD image holding it as /boot/NAME.boot.
# usage: mkimage.sh OBJCOPY FRONT.bin LOADER.elf OUT.boot [OUT.iso]
set -eu
objcopy=$1 front=$2 elf=$3 out=$4 iso=${5:-}
"$objcopy" -O binary "$elf" "$out.loader"
cat "$front" "$out.loader" > "$out.tmp"
rm -f "$out.loader"
mv "$out.tmp" "$out"
if [ -n "$iso" ]; then
    tree="$iso.tree"
    rm -rf "$tree"
    mkdir -p "$tree/boot"
    cp "$out" "$tree/boot/$(basename "$out")"
    if ! xorriso -as mkisofs -quiet -R -V BRANTIX -o "$iso.tmp" -b "boot/$(basename "$out")" \
        -no-emul-boot -boot-load-size 4 -boot-info-table "$tree" 2>"$iso.log"; then
        cat "$iso.log" >&2
        exit 1
    fi
    rm -f "$iso.log"
    rm -rf "$tree"
    mv "$iso.tmp" "$iso"
fi
