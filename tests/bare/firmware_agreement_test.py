#!/usr/bin/env python3
"""The loader reads a real firmware's tables as other readers do. The bare loader runs on SeaBIOS
under QEMU with a known SMBIOS identity; from that running machine the BIOS area and the
extended BIOS data area are saved. Then:

- the hosted loader on those saved areas shows every smbios.* and hint.acpi.0.* variable as
  the bare loader showed it on the machine itself;
- dmidecode --from-dump reads the same identity strings, UUID and SMBIOS version from the
  saved structure table (when the table lies in the saved area, as SeaBIOS puts it on QEMU's
  PC; elsewhere it is not in the dump and this part says so and is skipped);
- the bare loader's pnpscan -v lists each device of the monitor's `info pci` but the
  bridges, whose class the loader's table does not have.

usage: firmware_agreement_test.py BUILD
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../session"))
import qemu_pc  # noqa: E402

SMBIOS = ["-smbios", "type=0,vendor=Brantix BIOS,version=9.8,date=12/24/2026",
          "-smbios", "type=1,manufacturer=Brantix,product=Probe,version=7,serial=SN-1,"
                     "uuid=c0ffee00-1234-5678-9abc-def012345678",
          "-smbios", "type=3,manufacturer=Case Maker,version=C2,serial=CS-3,asset=Tag-4"]
SMBIOS_VARIABLES = ["bios.vendor", "bios.version", "bios.reldate", "system.maker",
                    "system.product", "system.version", "system.serial", "system.uuid",
                    "planar.maker", "planar.product", "planar.version", "planar.serial",
                    "chassis.maker", "chassis.version", "chassis.serial", "chassis.tag",
                    "version", "memory.enabled", "socket.enabled", "socket.populated"]
ACPI_VARIABLES = ["rsdp", "revision", "oem", "rsdt", "xsdt", "xsdt_length"]
VARIABLES = (["smbios." + v for v in SMBIOS_VARIABLES] +
             ["hint.acpi.0." + v for v in ACPI_VARIABLES])
# dmidecode's string keywords and the variables that hold the same strings.
DMIDECODE_STRINGS = {"bios-vendor": "bios.vendor", "bios-version": "bios.version",
                     "bios-release-date": "bios.reldate",
                     "system-manufacturer": "system.maker",
                     "system-product-name": "system.product", "system-version": "system.version",
                     "system-serial-number": "system.serial", "system-uuid": "system.uuid",
                     "chassis-manufacturer": "chassis.maker", "chassis-version": "chassis.version",
                     "chassis-serial-number": "chassis.serial",
                     "chassis-asset-tag": "chassis.tag"}
AREA, AREA_SIZE = 0xE0000, 0x20000
EBDA_SIZE = 0x400
BOOT_TIMEOUT = 30
QUIET = 0.5


def shown(output):
    """The value each `show` printed, None for a variable that is not set."""
    values = {}
    lines = output.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    for i, line in enumerate(lines[:-1]):
        m = re.match(r"OK show (\S+)\s*$", line)
        if m:
            value = lines[i + 1].rstrip()
            values[m.group(1)] = None if value.endswith("not found") else value
    return values


def wait_quiet(machine, deadline):
    while time.time() < deadline and machine.running():
        if time.time() - machine.changed >= QUIET:
            return
        time.sleep(0.05)


def run_bare(build, tmp):
    """The bare loader's variables and PCI devices, the monitor's `info pci`, and the saved
    BIOS area and extended BIOS data area."""
    words = ["loader", "--howto", "0x1000", "--video-out", "/dev/null"]
    spec = qemu_pc.describe(words, build, tmp, False)
    machine = qemu_pc.Machine(qemu_pc.qemu_options(spec, tmp) + SMBIOS, tmp, build)
    try:
        deadline = time.time() + BOOT_TIMEOUT
        while "Type '?'" not in machine.text() and time.time() < deadline:
            time.sleep(0.1)
        wait_quiet(machine, deadline)
        for line in ["show " + v for v in VARIABLES]:
            machine.type(line + "\r")
            wait_quiet(machine, deadline)
        # Isolation on the ISA bus takes a while without a word.
        machine.type("pnpscan -v\r")
        while "PNP scan summary:" not in machine.text() and time.time() < deadline:
            time.sleep(0.1)
        wait_quiet(machine, deadline)
        area = os.path.join(tmp, "area.img")
        ebda = os.path.join(tmp, "ebda.img")
        segment = os.path.join(tmp, "segment.bin")
        machine.command(f'pmemsave 0x40e 2 "{segment}"')
        with open(segment, "rb") as f:
            ebda_address = struct.unpack("<H", f.read())[0] * 16
        machine.command(f'pmemsave {AREA:#x} {AREA_SIZE:#x} "{area}"')
        machine.command(f'pmemsave {ebda_address:#x} {EBDA_SIZE:#x} "{ebda}"')
        info_pci = machine.command("info pci")
    finally:
        machine.stop()
    return machine.text(), info_pci, area, ebda


def run_hosted(build, tmp, area, ebda):
    keys = os.path.join(tmp, "hosted.keys")
    with open(keys, "w") as f:
        f.write("".join(f"show {v}\n" for v in VARIABLES) + "reboot\n")
    out = subprocess.run([os.path.join(build, "loader"), "--firmware-image",
                          f"{area},ebda={ebda}", "--input", keys],
                         capture_output=True, timeout=60).stdout.decode("latin-1")
    return shown(out)


def dmidecode_dump(area, tmp):
    """The SMBIOS entry point and structure table of the area in dmidecode's dump form (entry
    point at 0, table at 32), or None with the reason when the table is not in the area."""
    with open(area, "rb") as f:
        data = f.read()
    for at in range(0x10000, AREA_SIZE, 16):
        if data[at:at + 4] == b"_SM_" and data[at + 16:at + 21] == b"_DMI_":
            break
    else:
        return None, "no SMBIOS entry point in the area"
    entry = bytearray(data[at:at + 31])
    length, address = struct.unpack_from("<HI", entry, 22)
    if not AREA <= address <= AREA + AREA_SIZE - length:
        return None, f"the structure table lies at {address:#x}, outside the saved area"
    table = data[address - AREA:address - AREA + length]
    struct.pack_into("<I", entry, 24, 32)
    entry[21] = 0
    entry[21] = -sum(entry[16:31]) & 0xFF
    entry[4] = 0
    entry[4] = -sum(entry[0:entry[5]]) & 0xFF
    path = os.path.join(tmp, "dmidecode.bin")
    with open(path, "wb") as f:
        f.write(bytes(entry) + bytes(32 - len(entry)) + table)
    return path, None


def dmidecode_values(dump):
    """What dmidecode reads for each keyword (None for a string it has not), and the version."""
    values = {}
    for keyword in DMIDECODE_STRINGS:
        out = subprocess.run(["dmidecode", "--from-dump", dump, "-s", keyword],
                             capture_output=True, check=True).stdout.decode().strip()
        values[keyword] = None if out in ("", "Not Specified") else out
    whole = subprocess.run(["dmidecode", "--from-dump", dump], capture_output=True,
                           check=True).stdout.decode()
    m = re.search(r"^SMBIOS (\d+\.\d+) present", whole, re.M)
    return values, m.group(1) if m else None


def pci_devices(info_pci):
    """The vendor and device words (as pnpscan names them) of `info pci`'s devices that are
    not bridges."""
    words = set()
    for m in re.finditer(r"^\s*(.*?): PCI device ([0-9a-f]{4}):([0-9a-f]{4})", info_pci, re.M):
        if "bridge" not in m.group(1).lower():
            words.add(f"0x{m.group(3)}{m.group(2)}")
    return words


def main():
    build = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        out, info_pci, area, ebda = run_bare(build, tmp)
        bare = shown(out)
        hosted = run_hosted(build, tmp, area, ebda)
        for v in VARIABLES:
            if v not in bare or v not in hosted:
                failures.append(f"{v}: not shown by the {'bare' if v not in bare else 'hosted'} "
                                "loader")
            elif bare[v] != hosted[v]:
                failures.append(f"{v}: bare {bare[v]!r}, hosted on the saved areas {hosted[v]!r}")
        for v, want in [("smbios.system.maker", "Brantix"), ("smbios.bios.vendor", "Brantix BIOS"),
                        ("smbios.system.uuid", "c0ffee00-1234-5678-9abc-def012345678"),
                        ("smbios.chassis.tag", "Tag-4")]:
            if bare.get(v) != want:
                failures.append(f"{v}: {bare.get(v)!r}, QEMU was given {want!r}")

        dump, why = dmidecode_dump(area, tmp)
        if dump is None:
            print(f"firmware_agreement: dmidecode not compared: {why}")
        else:
            values, version = dmidecode_values(dump)
            for keyword, v in DMIDECODE_STRINGS.items():
                mine = bare.get("smbios." + v)
                theirs = values[keyword]
                # dmidecode writes the UUID's digits in upper case.
                if keyword == "system-uuid" and theirs is not None:
                    theirs = theirs.lower()
                if mine != theirs:
                    failures.append(f"smbios.{v}: {mine!r}, dmidecode -s {keyword}: {theirs!r}")
            if bare.get("smbios.version") != version:
                failures.append(f"smbios.version: {bare.get('smbios.version')!r}, dmidecode: "
                                f"SMBIOS {version} present")

        listed = set(re.findall(r"^(0x[0-9a-f]{8}) : ", out.replace("\r", ""), re.M))
        devices = pci_devices(info_pci)
        if not devices or listed != devices:
            failures.append(f"pnpscan -v lists {sorted(listed)}, info pci has {sorted(devices)}")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("--- the bare loader's output:")
        print(out)
        print("--- info pci:")
        print(info_pci)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
