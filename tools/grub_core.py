#!/usr/bin/env python3
"""Writes GRUB's boot sector (the MBR's boot code, keeping the partition table) and its core
image to a disk image without loop devices or grub-install: the sector points at the core's
first sector, the core's first sector at the rest of it.

    grub_core.py BOOT.img CORE.img DISK SECTOR     the core at 512-byte sector SECTOR
"""
import struct
import sys

BOOT_CODE = 440  # the MBR's boot code before the disk signature and the partition table


def main():
    boot_path, core_path, disk, sector = sys.argv[1:5]
    sector = int(sector)
    with open(boot_path, "rb") as f:
        boot = bytearray(f.read())
    with open(core_path, "rb") as f:
        core = bytearray(f.read())
    struct.pack_into("<Q", boot, 0x5C, sector)      # the core's first sector
    struct.pack_into("<Q", core, 0x1F4, sector + 1)  # where the rest of the core starts
    with open(disk, "r+b") as f:
        f.write(boot[:BOOT_CODE])
        f.seek(sector * 512)
        f.write(core)


if __name__ == "__main__":
    main()
