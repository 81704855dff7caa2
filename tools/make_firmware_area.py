#!/usr/bin/env python3
"""Writes a hand-made BIOS area (the 128 KB from 0xE0000) holding SMBIOS, ACPI or PnP BIOS
tables for one of the cases below, for the simulator's --firmware-image; with --ebda, also the
1 KB extended BIOS data area for its ebda= option. Each case is a table no firmware gives on
demand: wrong checksums, version and UUID byte-order rules, memory totals, damaged tables.

    make_firmware_area.py OUT CASE [--ebda OUT]
    make_firmware_area.py --list        (the cases' names)
"""
import argparse
import struct
import sys

AREA = 0xE0000
SIZE = 0x20000
UUID = bytes(range(0x10, 0x20))


def fix(buf, at, length, where):
    """Sets the byte at `where` so that the `length` bytes at `at` sum to 0."""
    buf[where] = 0
    buf[where] = -sum(buf[at:at + length]) & 0xFF


def structure(kind, formatted, strings=()):
    """One structure: header (type, length, handle 0), the formatted bytes after it, the strings."""
    body = bytes([kind, 4 + len(formatted), 0, 0]) + bytes(formatted)
    text = b"".join(s.encode() + b"\0" for s in strings) or b"\0"
    return body + text + b"\0"


def system(maker, product, uuid=UUID):
    return structure(1, bytes([1, 2, 0, 0]) + uuid + bytes(3), [maker, product])


def memory_device(size):
    return structure(17, bytes(8) + struct.pack("<H", size) + bytes(0x1C - 0x0E))


def memory_module(enabled):
    return structure(6, bytes([0, 0, 0, 0, 0, 0, enabled, 0x7F, 0]))


def processor(status):
    return structure(4, bytes(0x18 - 4) + bytes([status]) + bytes(0x1A - 0x19))


def put_entry(buf, at, table, length, count, major=2, minor=4, bcd=0, dmi_ok=True):
    ep = bytearray(31)
    ep[0:4] = b"_SM_"
    ep[5] = 31
    ep[6], ep[7] = major, minor
    ep[16:21] = b"_DMI_"
    struct.pack_into("<HIH", ep, 22, length, table, count)
    ep[30] = bcd
    fix(ep, 16, 15, 21)
    if not dmi_ok:
        ep[21] ^= 1
    fix(ep, 0, 31, 4)
    buf[at - AREA:at - AREA + 31] = ep


def put_table(buf, at, structures, count=None, length=None, address=None, **entry):
    data = b"".join(structures)
    buf[at - AREA:at - AREA + len(data)] = data
    put_entry(buf, 0xF0020, at if address is None else address,
              len(data) if length is None else length,
              len(structures) if count is None else count, **entry)


def rsdp(revision, oem=b"HANDMD", rsdt=0x7FE0000, xsdt=0x7FE0100, length=36):
    p = bytearray(36)
    p[0:8] = b"RSD PTR "
    p[9:15] = oem
    p[15] = revision
    struct.pack_into("<IIQ", p, 16, rsdt, length, xsdt)
    fix(p, 0, 20, 8)
    fix(p, 0, 36, 32)
    return p


IDENTITY = [structure(0, bytes([1, 2, 0, 0, 3]) + bytes(0x12 - 9), ["Hand", "1.0", "12/24/2026"]),
            system("Maker", "Product")]


def case_checksum(buf):
    # An entry point whose intermediate checksum is wrong, 32 bytes before a good one: the search
    # goes on past it.
    put_table(buf, 0xF1000, IDENTITY, major=2, minor=5)
    put_entry(buf, 0xF0000, 0xF1000, 1, 1, major=9, minor=9, dmi_ok=False)


def case_v26(buf):
    put_table(buf, 0xF1000, IDENTITY, bcd=0x26, major=2, minor=4)


def case_v24(buf):
    put_table(buf, 0xF1000, IDENTITY, bcd=0x2A, major=2, minor=4)


def case_v24_no_bcd(buf):
    put_table(buf, 0xF1000, IDENTITY, bcd=0, major=2, minor=4)


def case_type17(buf):
    put_table(buf, 0xF1000, [memory_device(0x8200), memory_device(0x0800), memory_device(0xFFFF),
                             memory_module(0x05), processor(0x41), processor(0x01),
                             processor(0x03)])


def case_type6(buf):
    put_table(buf, 0xF1000, [memory_module(0x7F), memory_module(0x05), memory_module(0x85),
                             memory_device(0)])


def case_two_systems(buf):
    put_table(buf, 0xF1000, [system("First", "One"), system("Second", "Two", bytes(16))])


def case_damaged(buf):
    # A string index past the strings, then a structure whose length runs past the table; the
    # table ends the strings of the last structure before their terminator.
    past = bytearray(system("Maker", "Product"))
    past[5] = 9  # product: the ninth of two strings
    tail = bytes([3, 0x40, 0, 0, 1])
    put_table(buf, 0xF1000, [bytes(past), tail])


def case_unterminated(buf):
    data = structure(0, bytes([1, 2, 0, 0, 3]) + bytes(0x12 - 9), ["Hand", "1.0", "12/24/2026"])
    put_table(buf, 0xF1000, [data], length=len(data) - 3)


def case_outside(buf):
    # The table address lies past the end of memory.
    put_table(buf, 0xF1000, IDENTITY, address=0xF0000000)


def case_acpi2(buf):
    buf[0xE0400 - AREA:0xE0400 - AREA + 36] = rsdp(2, b"AREA\0\0")


def pnp_structure(length=0x21, checksum_ok=True, entry=0xD113):
    """A PnP BIOS installation structure with its real-mode entry at F000:`entry`."""
    p = bytearray(0x21)
    p[0:4] = b"$PnP"
    p[4], p[5] = 0x10, length
    struct.pack_into("<HH", p, 13, entry, 0xF000)
    struct.pack_into("<H", p, 27, 0xF000)
    fix(p, 0, length, 8)
    if not checksum_ok:
        p[8] ^= 1
    return p


def case_pnp(buf):
    # Two structures that name no place to call, a wrong checksum and a length too short for
    # the entry's fields, before a sound one with SeaBIOS's entry.
    for at, p in [(0xF0000, pnp_structure(checksum_ok=False, entry=0x1111)),
                  (0xF0040, pnp_structure(length=0x10, entry=0x2222)),
                  (0xF0080, pnp_structure())]:
        buf[at - AREA:at - AREA + 0x21] = p


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    if sys.argv[1:] == ["--list"]:
        print("\n".join(sorted(CASES)))
        return 0
    parser.add_argument("out")
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--ebda", help="also write an EBDA holding a revision-2 root pointer")
    args = parser.parse_args()
    buf = bytearray(SIZE)
    CASES[args.case](buf)
    with open(args.out, "wb") as f:
        f.write(buf)
    if args.ebda:
        ebda = bytearray(0x400)
        ebda[0] = 1
        ebda[0x100:0x124] = rsdp(2, b"EBDA  ", xsdt=0x123456789A)
        with open(args.ebda, "wb") as f:
            f.write(ebda)


if __name__ == "__main__":
    sys.exit(main())
