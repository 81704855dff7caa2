#!/usr/bin/env python3
"""Shows or sets the default boot flags of a boot image (NAME.boot).

The word is ORed into the flags of every start, from a CD or from Multiboot (where the command
line's flags come on top). It lies in the first sector after the magic "BCFG". Examples:

    bootflags.py build/loader.boot             show the word
    bootflags.py build/loader.boot 0x1000      serial console from the first line on
    bootflags.py build/loader.boot 0x1000 -o serial.boot   write a copy instead

To put an image on a CD: place it in a directory tree (say tree/boot/loader.boot) and run
    xorriso -as mkisofs -R -o cd.iso -b boot/loader.boot -no-emul-boot -boot-load-size 4 \\
        -boot-info-table tree
"""
import argparse
import struct
import sys

MAGIC = b"BCFG"
SECTOR = 2048


def find_word(image):
    """Offset of the flags word in the first sector, or None."""
    at = image.find(MAGIC, 0, SECTOR)
    return None if at < 0 or at % 4 else at + len(MAGIC)


def set_flags(image, flags):
    """A copy of the image bytes with the default boot flags set."""
    at = find_word(image)
    if at is None:
        raise ValueError("not a boot image (no boot flags word in the first sector)")
    out = bytearray(image)
    struct.pack_into("<I", out, at, flags)
    return bytes(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("image")
    ap.add_argument("flags", nargs="?", help="the new word, in any base (0x1000, 4096)")
    ap.add_argument("-o", "--output", help="write the changed image here")
    args = ap.parse_args()
    with open(args.image, "rb") as f:
        image = f.read()
    at = find_word(image)
    if at is None:
        sys.exit(f"{args.image}: not a boot image (no boot flags word in the first sector)")
    if args.flags is None:
        print(f"0x{struct.unpack_from('<I', image, at)[0]:x}")
        return
    try:
        flags = int(args.flags, 0)
    except ValueError:
        sys.exit(f"bad flags {args.flags!r}")
    if not 0 <= flags <= 0xFFFFFFFF:
        sys.exit(f"bad flags {args.flags!r}")
    with open(args.output or args.image, "wb") as f:
        f.write(set_flags(image, flags))


if __name__ == "__main__":
    main()
