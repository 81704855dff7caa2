#!/bin/sh
# Compares the bare loader with GRUB on SeaBIOS under QEMU (TCG): time from power-on to the
# prompt (from the disk, from a CD, by -kernel, with QEMU's default floppy drive present) and
# time to read a 16 MiB file from ext2 at 1 KB and 4 KB blocks (ours: a Forth loop over fread
# in 32 KB pieces; GRUB: module --nounzip), as ratios ours/GRUB, each the median of several
# rounds, with the INT 0x13 and INT 0x1A calls per MiB read. Targets: reading at most 0.8 of
# GRUB's time, every start-up at most GRUB's; the exit status is 1 when one is missed.
# Installs grub-pc-bin from the package registry when it is missing.
#
# The disk, one per block size: 80 MB GPT, partition 1 our boot partition (install-boot.py,
# serial console), 2 a BIOS-boot partition holding GRUB's core, 3 ext2 with /big (16 MiB) and
# /kernel (a Multiboot image for GRUB's module to follow). The two loaders' copies differ only
# in the MBR's boot code.
#
# Usage: tools/bench-firmware.sh [BUILD_DIR] [ROUNDS]   (default: build, 5 rounds)
# BENCH_ONLY=start-up or read measures only those rows, BENCH_NO_CALLS=1 leaves out the counts
# of calls (slow to take); BENCH_WORK=DIR keeps the disks there.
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
if [ -n "${BENCH_WORK:-}" ]; then # kept, for a look at what was measured
    work=$BENCH_WORK
    rm -rf "$work" && mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi

mkdir -p "$work/tree" "$work/cd-ours/boot" "$work/cd-grub/boot"
head -c 16M /dev/urandom >"$work/tree/big"
cp "$build/loader.boot" "$work/tree/kernel"

# GRUB with a serial console, its prefix on the ext2 partition (which holds no grub.cfg).
cat >"$work/embed.cfg" <<'EOF'
serial --unit=0 --speed=115200
terminal_input serial
terminal_output serial
EOF
modules="biosdisk part_gpt ext2 iso9660 serial terminal multiboot normal echo"
# shellcheck disable=SC2086
grub-mkimage -O i386-pc -o "$work/core.img" -c "$work/embed.cfg" -p '(hd0,gpt3)/' $modules
# shellcheck disable=SC2086
grub-mkimage -O i386-pc-eltorito -o "$work/cd-grub/boot/grub.img" -c "$work/embed.cfg" \
    -p '(hd0,gpt3)/' $modules
cat "$grub_dir/lnxboot.img" "$work/core.img" >"$work/kernel-grub"
xorriso -as mkisofs -quiet -R -o "$work/cd-grub.iso" -b boot/grub.img -no-emul-boot \
    -boot-load-size 4 -boot-info-table "$work/cd-grub" 2>/dev/null

# Ours with the serial console from all three starts.
cp "$build/loader.boot" "$work/kernel-ours"
python3 "$top/sys/boot/i386/monitor/bootflags.py" "$build/loader.boot" 0x1000 \
    -o "$work/cd-ours/boot/loader.boot" >/dev/null
xorriso -as mkisofs -quiet -R -o "$work/cd-ours.iso" -b boot/loader.boot -no-emul-boot \
    -boot-load-size 4 -boot-info-table "$work/cd-ours" 2>/dev/null

boot_type=83BD6B9D-7F41-11DC-BE0B-001560B84F0F
bios_boot_type=21686148-6449-6E6F-744E-656564454649
linux_type=0FC63DAF-8483-4772-8E79-3D69D8477DE4
for block in 1 4; do
    disk=$work/disk-${block}k-ours.img
    truncate -s 80M "$disk"
    printf 'label: gpt\nstart=2048,size=2048,type=%s\nstart=4096,size=2048,type=%s\nstart=6144,size=155648,type=%s\n' \
        "$boot_type" "$bios_boot_type" "$linux_type" | sfdisk -q "$disk"
    mke2fs -q -F -t ext2 -b $((block * 1024)) -d "$work/tree" -E offset=$((6144 * 512)) \
        "$disk" 77824k
    cp "$disk" "$work/disk-${block}k-grub.img"
    python3 "$top/tools/install-boot.py" -f 0x1000 "$build/diskstage.bin" \
        "$build/loader.boot" "$disk" >/dev/null
    python3 "$top/tools/grub_core.py" "$grub_dir/boot.img" "$work/core.img" \
        "$work/disk-${block}k-grub.img" 4096
done

python3 "$top/tools/bench_firmware.py" "$work" --rounds "$rounds" ${BENCH_ONLY:+--only "$BENCH_ONLY"} \
    ${BENCH_NO_CALLS:+--no-calls}
