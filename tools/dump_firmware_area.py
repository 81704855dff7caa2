#!/usr/bin/env python3
"""Saves the BIOS area (physical 0xE0000-0xFFFFF) of SeaBIOS under QEMU, for the simulator's
--firmware-image: QEMU starts with no bootable device and the given options (such as -smbios
type=1,...), and the area is saved through the monitor once SeaBIOS has put its SMBIOS entry
point there.

    dump_firmware_area.py OUT [QEMU OPTION ...]
"""
import os
import subprocess
import sys
import time

TIMEOUT = 60


def main():
    out, options = os.path.abspath(sys.argv[1]), sys.argv[2:]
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
                        return 0
        print("dump_firmware_area: SeaBIOS put no SMBIOS entry point in the area",
              file=sys.stderr)
        return 1
    finally:
        qemu.kill()
        qemu.wait()


if __name__ == "__main__":
    sys.exit(main())
