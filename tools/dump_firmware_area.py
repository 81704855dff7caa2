#!/usr/bin/env python3
"""Saves the BIOS area (physical 0xE0000-0xFFFFF) of SeaBIOS under QEMU, for the simulator's
--firmware-image: QEMU starts with no bootable device and the given options (such as -smbios
type=1,...), and the area is saved through the monitor once SeaBIOS has put its SMBIOS entry
point there. With --ebda, the first 1 KB of the extended BIOS data area too (ebda=).

    dump_firmware_area.py OUT [--ebda EBDA_OUT] [QEMU OPTION ...]
"""
import os
import subprocess
import sys
import time

TIMEOUT = 60


def save_ebda(qemu, out):
    """Saves the 1 KB at the segment the BIOS data area names (word 0x40E)."""
    segment = out + ".segment"
    qemu.stdin.write(f'pmemsave 0x40E 2 "{segment}"\n')
    qemu.stdin.flush()
    deadline = time.monotonic() + TIMEOUT
    while not (os.path.exists(segment) and os.path.getsize(segment) == 2):
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.1)
    with open(segment, "rb") as f:
        address = int.from_bytes(f.read(), "little") * 16
    os.remove(segment)
    qemu.stdin.write(f'pmemsave {address:#x} 0x400 "{out}"\n')
    qemu.stdin.flush()
    while not (os.path.exists(out) and os.path.getsize(out) == 0x400):
        if time.monotonic() > deadline:
            return 1
        time.sleep(0.1)
    return 0


def main():
    out, options = os.path.abspath(sys.argv[1]), sys.argv[2:]
    ebda = None
    if options[:1] == ["--ebda"]:
        ebda, options = os.path.abspath(options[1]), options[2:]
    qemu = subprocess.Popen(
        ["qemu-system-i386", "-accel", "tcg", "-display", "none", "-nodefaults", "-m", "128M",
         "-monitor", "stdio"] + options,
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            time.sleep(0.5)
            qemu.stdin.write(f'pmemsave 0xE0000 0x20000 "{out}"\n')
            qemu.stdin.flush()
            time.sleep(0.5)
            if os.path.exists(out) and os.path.getsize(out) == 0x20000:
                with open(out, "rb") as f:
                    if b"_SM_" in f.read():
                        return 0 if ebda is None else save_ebda(qemu, ebda)
        print("dump_firmware_area: SeaBIOS put no SMBIOS entry point in the area",
              file=sys.stderr)
        return 1
    finally:
        qemu.kill()
        qemu.wait()


if __name__ == "__main__":
    sys.exit(main())
