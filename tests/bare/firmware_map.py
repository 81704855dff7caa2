#!/usr/bin/env python3
"""The loader's view of a firmware's memory against the firmware's own answers: the probe reads
the map (interrupt 0x15 function 0xE820) as the BIOS gives it, then the loader starts on the
same machine; its smap must list the same entries, and its banner's sizes must be the map's
base and extended memory (the usable ranges at 0 and at 1 MB). Each firmware's figures come
from that firmware, so none is written down here."""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../session"))
import run_session  # noqa: E402

USABLE = 1
MB = 0x100000


def run(firmware, build, fixtures, line, keys):
    block = {"run": line, "targets": ["bare"], "exit": "0", "fixture": [], "qemu": [],
             "input": keys, "expect": []}
    with tempfile.TemporaryDirectory() as tmp:
        paths = {"BUILD": build, "FIXTURES": fixtures, "SOURCE": run_session.SOURCE, "TMP": tmp}
        failures, out, _ = run_session.run_bare(block, paths, [], True,
                                                run_session.FIRMWARES[firmware])
    return failures, out


def firmware_map(out):
    return [(int(t), int(base, 16), int(length, 16)) for base, length, t in
            re.findall(r"^probe: e820 (0x[0-9a-f]+) (0x[0-9a-f]+) (\d+)\s*$", out, re.M)]


def loader_map(out):
    return [(int(t, 16), int(base, 16), int(length, 16)) for t, base, length in
            re.findall(r"^SMAP type=([0-9a-f]+) base=([0-9a-f]+) len=([0-9a-f]+)", out, re.M)]


def usable_at(entries, base):
    return next((length for t, b, length in entries if t == USABLE and b == base), 0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--firmware", choices=run_session.FIRMWARES, required=True)
    ap.add_argument("--memory", default="128M")
    args = ap.parse_args()
    failures, probe_out = run(args.firmware, args.build, args.fixtures,
                              f"probe --cd --howto 0x1000 --memory {args.memory}", ["x"])
    more, loader_out = run(args.firmware, args.build, args.fixtures,
                           f"loader --cd --howto 0x1000 --memory {args.memory}",
                           ["smap", "reboot"])
    failures += more
    given = firmware_map(probe_out)
    seen = loader_map(loader_out)
    if not given:
        failures.append("the probe read no map")
    elif seen != given:
        failures.append(f"smap lists {seen}, the firmware gave {given}")
    base, extended = usable_at(given, 0) // 1024, usable_at(given, MB) // 1024
    banner = f"BIOS {base}kB/{extended}kB available memory"
    if banner not in loader_out:
        failures.append(f"the banner does not say {banner!r}")
    for f in failures:
        print("FAIL:", f)
    if failures:
        print("--- probe:\n" + probe_out + "\n--- loader:\n" + loader_out)
        return 1
    print(f"{args.firmware}: {len(given)} map entries, {banner}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
