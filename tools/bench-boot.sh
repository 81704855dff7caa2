#!/bin/sh
# Compares the bare loader with GRUB booting a kernel on SeaBIOS under QEMU (TCG): the time from
# power-on to kernel entry for the same 20 MiB i386 kernel (tools/bench_kernel.S: an ELF kernel
# with a Multiboot header, which ends QEMU as soon as it is entered) on the same ext2 partition,
# from an IDE and from a virtio disk, as ratios ours/GRUB in one run. Target: ours faster. Installs
# grub-pc-bin from the package registry when it is missing.
#
# The disk: 64 MB GPT, partition 1 our boot partition (install-boot.py, serial console), 2 a
# BIOS-boot partition holding GRUB's core (biosdisk, part_gpt, part_msdos, ext2, multiboot;
# its embedded configuration boots the kernel), 3 ext2 with /boot/kernel/kernel and a
# /boot/loader.rc that boots it. The two loaders' copies differ only in the MBR's boot code.
#
# Usage: tools/bench-boot.sh [BUILD_DIR] [ROUNDS]   (default: build, 5 rounds)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
rounds=${2:-5}
grub_dir=/usr/lib/grub/i386-pc
if [ ! -f "$grub_dir/boot.img" ] || ! command -v grub-mkimage >/dev/null; then
    apt-get install -y grub-pc-bin >/dev/null || {
        apt-get update >/dev/null && apt-get install -y grub-pc-bin >/dev/null
    }
fi
cmake --build "$build" --target loader_boot diskstage.elf >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/boot/kernel"
head -c 20M /dev/urandom >"$work/payload.bin"
gcc -m32 -c -DPAYLOAD="\"$work/payload.bin\"" "$top/tools/bench_kernel.S" -o "$work/kernel.o"
ld -m elf_i386 -z max-page-size=0x1000 -Ttext-segment=0xc0400000 -e _start \
    -o "$work/tree/boot/kernel/kernel" "$work/kernel.o"
echo 'boot /boot/kernel/kernel' >"$work/tree/boot/loader.rc"

cat >"$work/embed.cfg" <<'T'
serial --unit=0 --speed=115200
terminal_input serial
terminal_output serial
multiboot (hd0,gpt3)/boot/kernel/kernel
boot
T
grub-mkimage -O i386-pc -o "$work/core.img" -c "$work/embed.cfg" -p '(hd0,gpt3)/' \
    biosdisk part_gpt part_msdos ext2 multiboot serial terminal

disk=$work/disk-ours.img
truncate -s 64M "$disk"
printf 'label: gpt\nstart=2048,size=2048,type=%s\nstart=4096,size=2048,type=%s\nstart=6144,type=%s\n' \
    83BD6B9D-7F41-11DC-BE0B-001560B84F0F 21686148-6449-6E6F-744E-656564454649 \
    0FC63DAF-8483-4772-8E79-3D69D8477DE4 | sfdisk -q "$disk"
mke2fs -q -F -t ext2 -d "$work/tree" -E offset=$((6144 * 512)) "$disk" 57344k
cp "$disk" "$work/disk-grub.img"
python3 "$top/tools/install-boot.py" -f 0x1000 "$build/diskstage.bin" "$build/loader.boot" \
    "$disk" >/dev/null
python3 "$top/tools/grub_core.py" "$grub_dir/boot.img" "$work/core.img" "$work/disk-grub.img" \
    4096

python3 "$top/tools/bench_boot.py" "$work" --rounds "$rounds"
