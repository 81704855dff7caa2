#!/usr/bin/env python3
"""Makes a GPT disk (an image file or a device) boot the loader from a PC BIOS.

Writes the disk stage (build/diskstage.bin) into the MBR's code area, keeping the disk
signature and the partition table, and a boot image (build/loader.boot or build/poolboot.boot,
from the same build) into the disk's "Brantix boot" partition, GPT type
83bd6b9d-7f41-11dc-be0b-001560b84f0f. It refuses a disk without a protective MBR and a GPT,
without a boot partition, or whose boot partition is too small for the image.

The loader starts with currdev on the root partition: by default the first partition after
the boot partition that holds a file system the loader reads (ext2, UFS, FAT); -r N names
GPT partition N instead, and -r 0 lets the loader choose. The boot flags are the boot image's
default (see bootflags.py) unless -f gives them. Examples:

    install-boot.py build/diskstage.bin build/loader.boot disk.img
    install-boot.py -f 0x1000 -r 3 build/diskstage.bin build/loader.boot /dev/sdb

A disk for it, with sfdisk (a 1 MB boot partition, then an ext2 file system):

    truncate -s 64M disk.img
    printf 'label: gpt\\nsize=2048,type=83BD6B9D-7F41-11DC-BE0B-001560B84F0F\\n,\\n' |
        sfdisk disk.img
"""
import argparse
import os
import struct
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../sys/boot/i386/monitor"))
import bootflags  # noqa: E402

SECTOR = 512
BOOT_TYPE = uuid.UUID("83bd6b9d-7f41-11dc-be0b-001560b84f0f").bytes_le
SWAP_TYPE = uuid.UUID("516e7cb5-6ecf-11d6-8ff8-00022d09712b").bytes_le
# The stage's code ends before the disk signature; its parameters lie just below.
CODE_SIZE = 440
IMAGE_SECTORS_AT = 412  # 16-bit: the boot image's size in sectors
FLAGS_AT = 416  # the argument block: boot flags, then the boot device word
BOOT_DEVICE_AT = 420
BUILT_BOOT_DEVICE = 0xA010FF00  # as the stage is built: the loader chooses the partition
GPT_ENTRY_SIZE = 128  # the only entry size the stage reads
MAX_ENTRIES = 16384
MAX_ROOT = 254  # the boot device word holds the index plus one in 8 bits


class Refusal(Exception):
    pass


class Partition:
    def __init__(self, index, type_guid, first, last):
        self.index, self.type, self.first, self.last = index, type_guid, first, last

    def sectors(self):
        return self.last - self.first + 1


def read_at(disk, offset, size):
    disk.seek(offset)
    data = disk.read(size)
    if len(data) != size:
        raise Refusal(f"cannot read {size} bytes at offset {offset}: the disk ends there")
    return data


def read_gpt(disk):
    """The used GPT entries, in table order, after checking the protective MBR."""
    mbr = read_at(disk, 0, SECTOR)
    if mbr[510:512] != b"\x55\xaa":
        raise Refusal("no MBR signature: not a partitioned disk")
    types = [mbr[446 + 16 * i + 4] for i in range(4)]
    if 0xEE not in types:
        raise Refusal("no protective MBR entry (type 0xEE): not a GPT disk")
    header = read_at(disk, SECTOR, SECTOR)
    if header[0:8] != b"EFI PART":
        raise Refusal("no GPT header in sector 1")
    entries_lba, count, size = struct.unpack_from("<QII", header, 72)
    if size != GPT_ENTRY_SIZE:
        raise Refusal(f"GPT entries of {size} bytes; the boot stage reads {GPT_ENTRY_SIZE}")
    if count > MAX_ENTRIES:
        raise Refusal(f"a GPT of {count} entries: a damaged header")
    table = read_at(disk, entries_lba * SECTOR, count * size)
    partitions = []
    for i in range(count):
        entry = table[i * size:(i + 1) * size]
        type_guid = entry[0:16]
        first, last = struct.unpack_from("<QQ", entry, 32)
        if type_guid != bytes(16) and first != 0 and first <= last:
            partitions.append(Partition(i + 1, type_guid, first, last))
    return partitions


def holds_file_system(disk, part):
    """Whether the partition starts with a file system the loader reads."""
    def at(offset, size):
        if offset + size > part.sectors() * SECTOR:
            return b""
        disk.seek(part.first * SECTOR + offset)
        return disk.read(size)

    if at(1024 + 56, 2) == b"\x53\xef":  # ext2 superblock
        return True
    if at(8192 + 1372, 4) == struct.pack("<I", 0x011954):  # UFS1
        return True
    if at(65536 + 1372, 4) == struct.pack("<I", 0x19540119):  # UFS2
        return True
    boot = at(0, SECTOR)
    return boot[510:512] == b"\x55\xaa" and (boot[54:57] == b"FAT" or boot[82:85] == b"FAT")


def choose_root(disk, partitions, boot, wanted):
    """The GPT index the loader starts on, or 0 to let it choose."""
    if wanted is not None:
        if wanted == 0:
            return 0
        if not 1 <= wanted <= MAX_ROOT:
            raise Refusal(f"root partition {wanted}: the boot stage names 1 to {MAX_ROOT}")
        if wanted not in (p.index for p in partitions):
            raise Refusal(f"root partition {wanted} is not in the GPT")
        return wanted
    for part in partitions:
        if part.index > boot.index and part.index <= MAX_ROOT and part.type != SWAP_TYPE \
                and holds_file_system(disk, part):
            return part.index
    return 0


def install(disk, stage, image, root=None, flags=None):
    """Installs the stage and the boot image; returns (boot partition, root index)."""
    if len(stage) != SECTOR or stage[510:512] != b"\x55\xaa" or \
            struct.unpack_from("<I", stage, BOOT_DEVICE_AT)[0] != BUILT_BOOT_DEVICE:
        raise Refusal("the stage file is not the disk stage (build/diskstage.bin)")
    default_flags = bootflags.find_word(image)
    if default_flags is None:
        raise Refusal("the boot image has no boot flags word: not a NAME.boot file")
    if flags is None:
        flags = struct.unpack_from("<I", image, default_flags)[0]
    partitions = read_gpt(disk)
    boot = next((p for p in partitions if p.type == BOOT_TYPE), None)
    if boot is None:
        raise Refusal("no Brantix boot partition in the GPT")
    sectors = (len(image) + SECTOR - 1) // SECTOR
    if sectors > boot.sectors():
        raise Refusal(f"boot partition {boot.index} is too small: {boot.sectors() * SECTOR} "
                      f"bytes, the boot image needs {len(image)}")
    if sectors > 0xFFFF:
        raise Refusal(f"the boot image is too big ({len(image)} bytes)")
    read_at(disk, boot.last * SECTOR, SECTOR)  # the partition lies on the disk
    root_index = choose_root(disk, partitions, boot, root)
    mbr = bytearray(read_at(disk, 0, SECTOR))
    code = bytearray(stage[:CODE_SIZE])
    struct.pack_into("<H", code, IMAGE_SECTORS_AT, sectors)
    struct.pack_into("<II", code, FLAGS_AT, flags,
                     0xA0000000 | (root_index + 1) << 20 | 0xFF << 8)
    mbr[:CODE_SIZE] = code
    disk.seek(boot.first * SECTOR)
    disk.write(image)
    disk.seek(0)
    disk.write(mbr)
    return boot, root_index


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("stage", help="the disk stage, build/diskstage.bin")
    ap.add_argument("image", help="the boot image, build/loader.boot or build/poolboot.boot")
    ap.add_argument("disk", help="the disk image or device to make bootable")
    ap.add_argument("-r", "--root", type=int, help="GPT index of the root partition (0: the "
                    "loader chooses); default: the first file system after the boot partition")
    ap.add_argument("-f", "--flags", type=lambda t: int(t, 0),
                    help="boot flags, in any base (0x1000: serial console)")
    args = ap.parse_args()
    with open(args.stage, "rb") as f:
        stage = f.read()
    with open(args.image, "rb") as f:
        image = f.read()
    try:
        with open(args.disk, "r+b") as disk:
            boot, root = install(disk, stage, image, args.root, args.flags)
    except (Refusal, OSError) as e:
        sys.exit(f"{args.disk}: {e}")
    where = f"partition {root}" if root else "the loader's choice"
    print(f"{args.disk}: boot image in partition {boot.index} ({len(image)} bytes), "
          f"root {where}")


if __name__ == "__main__":
    main()
