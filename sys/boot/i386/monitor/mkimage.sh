#!/bin/sh
# Makes a boot image (the first stages' sector and the monitor, then the loader image) from a
# freestanding loader ELF, and optionally a bootable CD image holding it as /boot/NAME.boot;
# prints the checksum of each, by which two builds of one commit can be compared.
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
    # xorriso takes the volume's dates from SOURCE_DATE_EPOCH, the files' from the tree.
    if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
        find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    fi
    if ! xorriso -as mkisofs -quiet -R -V BRANTIX -o "$iso.tmp" -b "boot/$(basename "$out")" \
        -no-emul-boot -boot-load-size 4 -boot-info-table "$tree" 2>"$iso.log"; then
        cat "$iso.log" >&2
        exit 1
    fi
    rm -f "$iso.log"
    rm -rf "$tree"
    mv "$iso.tmp" "$iso"
fi
(cd "$(dirname "$out")" && sha256sum "$(basename "$out")" ${iso:+"$(basename "$iso")"}) |
    while read -r sum file; do echo "$file: sha256 $sum"; done
