#!/usr/bin/env python3
"""Boots one disk or CD image twice, on the simulated PC and with the bare loader on SeaBIOS
under QEMU (TCG), and requires the test kernel's decoded handoff on QEMU's serial line to be,
line for line, what the hosted decoder prints for the same image, memory size and firmware
tables (the BIOS area saved from the same QEMU, its short memory-map entries): every field and
every address in kernel memory. Both must also find the handoff well formed.

    handoff_match.py BUILD CASE

CASE is disk-i386 (the demo disk as built: its disk stage, loader.rc, modules and countdown),
cd-i386 or cd-amd64 (a CD of the demo tree with that test kernel as /boot/kernel/kernel and no
countdown; the amd64 one on qemu-system-x86_64).
"""
import difflib
import os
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


def decoded(text):
    """The decoder's lines: from the kernel line to the verdict."""
    lines = text.replace("\r\n", "\n").split("\n")
    start = next((i for i, l in enumerate(lines) if l.startswith("kernel: ")), None)
    if start is None:
        return None
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("handoff: ")),
               len(lines) - 1)
    return lines[start:end + 1]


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
            hosted_medium = ["--disk", image]
            bare_medium = ["-drive", f"file={image},format=raw,snapshot=on", "-boot", "c"]
        else:
            image = make_cd(build, tmp, kernel)
            hosted_medium = ["--cdrom", image]
            bare_medium = ["-cdrom", image, "-boot", "d"]
        firmware = os.path.join(tmp, "seabios.img")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tools", "dump_firmware_area.py"),
                        firmware], check=True)
        keys = os.path.join(tmp, "keys")
        open(keys, "w").close()
        hosted = subprocess.run(
            [os.path.join(build, "loader"), "--memory", MEMORY, "--firmware-image", firmware,
             "--e820-20", "--input", keys] + hosted_medium,
            capture_output=True, timeout=TIMEOUT)
        bare = subprocess.run(
            [qemu, "-accel", "tcg", "-m", MEMORY, "-display", "none", "-serial", "stdio",
             "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + bare_medium,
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
