#!/bin/sh
# Real handoffs for the decoder's seeds: the hosted loader boots the i386 and the amd64 kernel
# of the boot fixture, with modules and arguments, and its exec service dumps what the decoder
# read. Usage: make_handoff_dumps.sh LOADER FIXTUREDIR
set -eu
loader=$1
fixtures=$2
keys=$(mktemp)
trap 'rm -f "$keys"' EXIT
boot() { # dump name, keys after the countdown is stopped
    name=$1
    shift
    printf 'x\n' >"$keys"
    printf '%s\n' "$@" >>"$keys"
    "$loader" --disk "$fixtures/boot-gpt.img" --bootdev 0xA030FF00 --bootinfo 0x80 \
        --input "$keys" --handoff-dump "$fixtures/$name.dump" >/dev/null
}
boot handoff-i386 unload 'load /boot/kernel/kernel' 'load bar' 'boot -sv'
boot handoff-amd64 unload 'boot /boot/kernel64/kernel -s'
