#!/usr/bin/env python3
"""Boots one disk or CD image twice, on the simulated PC and with the bare loader on SeaBIOS
under QEMU (TCG), and requires the test kernel's decoded handoff on QEMU's serial line to be,
line for line, what the hosted decoder prints for the same image, memory size and firmware
tables (the BIOS area saved from the same QEMU, its short memory-map entries, its disk
geometry): every field and every address in kernel memory. Both must also find the handoff
well formed.

    handoff_match.py BUILD CASE

CASE is disk-i386 (the demo disk as built: its disk stage, loader.rc, modules and countdown),
cd-i386 or cd-amd64 (a CD of the demo tree with that test kernel as /boot/kernel/kernel and no
countdown; the amd64 one on qemu-system-x86_64).
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "../.."))
TIMEOUT = 90
MEMORY = "128M"
# The test kernel's isa-debug-exit status for a well-formed handoff: (0x10 << 1) | 1.
KERNEL_WELL_FORMED = 0x21
# The machine both QEMU runs (the one whose BIOS area is saved, and the one that boots) are:
# only the devices named, so that the firmware's tables are the same; no floppy drive, as on the
# simulated PC.
MACHINE = ["-nodefaults", "-vga", "std", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
# SeaBIOS keeps the last cylinder of QEMU's 16-head, 63-sector translation back from the
# geometry it reports; the simulated PC reports them all unless told.
CHS_HEADS = 16
CHS_SECTORS = 63
# qemu-system-x86_64's memory map for 128 MB: SeaBIOS's, with the range it reserves at 1012 GB.
X86_64_E820 = ("0:0x9fc00:1,0x9fc00:0x400:2,0xf0000:0x10000:2,0x100000:0x7ee0000:1,"
               "0x7fe0000:0x20000:2,0xfffc0000:0x40000:2,0xfd00000000:0x300000000:2")


def loader_addresses(lines):
    """The addresses in the loader's own memory that the handoff names, which the hosted program
    and the bare image lay out differently: bootinfo, and for amd64 the page tables and the
    descriptor table the trampoline switched with."""
    names = {}
    for i, line in enumerate(lines[:-1]):
        key = {"bootinfo:": "bootinfo", "  level4:": "level4", "  level3:": "level3",
               "  level2:": "level2", "gdt:": "gdt"}.get(line)
        field = lines[i + 1].split()
        if key and field and field[0] in ("address:", "base:"):
            names[int(field[1], 16)] = key
    return names


def decoded(text):
    """The decoder's lines, from the kernel line to the verdict, with each address in the
    loader's own memory (and a table entry pointing at one) named instead of given. Every other
    address must match."""
    lines = text.replace("\r\n", "\n").split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("kernel: ")), None)
    if start is None:
        return None
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("handoff: ")),
               len(lines) - 1)
    lines = lines[start:end + 1]
    names = loader_addresses(lines)

    def named(m):
        value = int(m.group(0), 16)
        for address, name in names.items():
            if value == address or (address % 4096 == 0 and value & ~0xFFF == address):
                return f"<{name}>" + (f"+{value - address:#x}" if value != address else "")
        return m.group(0)
    return [re.sub(r"\b0x[0-9a-f]+\b", named, l) for l in lines]


def make_cd(build, tmp, kernel):
    tree = os.path.join(tmp, "cd")
    shutil.copytree(os.path.join(SOURCE, "demo", "tree"), tree)
    os.makedirs(os.path.join(tree, "boot", "kernel"))
    shutil.copy(os.path.join(build, "tests", "kernel", f"kernel_{kernel}"),
                os.path.join(tree, "boot", "kernel", "kernel"))
    shutil.copy(os.path.join(build, "loader.boot"), os.path.join(tree, "boot", "loader.boot"))
    with open(os.path.join(tree, "boot", "loader.rc"), "w") as f:
        f.write("load /boot/kernel/kernel\nset autoboot_delay=-1\n")
    iso = os.path.join(tmp, "cd.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, "-b",
                    "boot/loader.boot", "-no-emul-boot", "-boot-load-size", "4",
                    "-boot-info-table", tree], check=True, capture_output=True)
    return iso


def main():
    build, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    medium, kernel = case.split("-")
    qemu = "qemu-system-x86_64" if kernel == "amd64" else "qemu-system-i386"
    with tempfile.TemporaryDirectory() as tmp:
        if medium == "disk":
            image = os.path.join(build, "loader-disk.img")
            cylinders = os.path.getsize(image) // 512 // (CHS_HEADS * CHS_SECTORS) - 1
            hosted_medium = ["--disk", f"{image},chs={cylinders}/{CHS_HEADS}/{CHS_SECTORS}"]
            bare_medium = ["-drive", f"file={image},format=raw,snapshot=on", "-boot", "c"]
        else:
            image = make_cd(build, tmp, kernel)
            hosted_medium = ["--cdrom", image]
            bare_medium = ["-cdrom", image, "-boot", "d"]
        if qemu == "qemu-system-x86_64":
            hosted_medium += ["--e820", X86_64_E820]
        firmware = os.path.join(tmp, "seabios.img")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "dump_firmware_area.py"),
                        firmware, "-serial", "null"] + MACHINE, check=True)
        keys = os.path.join(tmp, "keys")
        open(keys, "w").close()
        hosted = subprocess.run(
            [os.path.join(build, "loader"), "--memory", MEMORY, "--firmware-image", firmware,
             "--e820-20", "--input", keys] + hosted_medium,
            capture_output=True, timeout=TIMEOUT)
        bare = subprocess.run(
            [qemu, "-accel", "tcg", "-m", MEMORY, "-display", "none", "-serial", "stdio",
             "-no-reboot"] + MACHINE + bare_medium,
            capture_output=True, timeout=TIMEOUT)
    hosted_out = hosted.stdout.decode("latin-1")
    bare_out = bare.stdout.decode("latin-1")
    failures = []
    if hosted.returncode != 0:
        failures.append(f"the hosted loader ended with {hosted.returncode}, not 0 (a kernel "
                        "started with a well-formed handoff)")
    if bare.returncode != KERNEL_WELL_FORMED:
        failures.append(f"QEMU ended with {bare.returncode}, not {KERNEL_WELL_FORMED:#x} (the "
                        "test kernel found a well-formed handoff)")
    ours, theirs = decoded(hosted_out), decoded(bare_out)
    if ours is None or theirs is None:
        failures.append("no decoded handoff from " + ("the hosted loader" if ours is None else
                                                      "the test kernel"))
    elif ours != theirs:
        failures.append("the handoffs differ (--- hosted, +++ bare):\n" + "\n".join(
            difflib.unified_diff(ours, theirs, "hosted", "bare", lineterm="")))
    if failures:
        for f in failures:
            print("FAIL:", f)
        print("--- hosted output:\n" + hosted_out + hosted.stderr.decode("latin-1"))
        print("--- QEMU's serial line:\n" + bare_out + bare.stderr.decode("latin-1"))
        return 1
    print("\n".join(ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
