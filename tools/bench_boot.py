#!/usr/bin/env python3
"""Boots the same 20 MiB kernel from the same ext2 partition with the bare loader and with GRUB
on SeaBIOS under QEMU (TCG), from an IDE and from a virtio disk, and prints the time from
power-on to kernel entry (the kernel ends QEMU at once through isa-debug-exit) as ratios
ours/GRUB, each the median of several rounds that run both loaders at once. The exit status is
1 when ours is not faster.

Called by tools/bench-boot.sh, which builds the two disks this reads from the work directory.
"""
import argparse
import sys
import tempfile
import time

from bench_firmware import Machine, medians

TIMEOUT = 120
# What QEMU answers when the kernel writes 0x10 to isa-debug-exit: (0x10 << 1) | 1.
KERNEL_ENTERED = 0x21


def boot(work, who, interface):
    """Seconds from power-on to kernel entry: wall clock and QEMU's processor time."""
    with tempfile.TemporaryDirectory() as tmp:
        m = Machine(["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-drive",
                     f"file={work}/disk-{who}.img,format=raw,if={interface},snapshot=on"], tmp)
        try:
            cpu = start = m.cpu_seconds()
            t0 = m.power_on()
            deadline = t0 + TIMEOUT
            while m.proc.poll() is None:
                cpu = m.cpu_seconds()  # the last reading before QEMU ends
                if time.monotonic() > deadline:
                    raise SystemExit(f"bench-boot: {who} did not enter the kernel; the machine "
                                     f"said:\n{m.output[-2000:]}")
                time.sleep(0.005)
            wall = time.monotonic() - t0
            if m.proc.returncode != KERNEL_ENTERED:
                raise SystemExit(f"bench-boot: {who}: QEMU ended with {m.proc.returncode}; the "
                                 f"machine said:\n{m.output[-2000:]}")
            return wall, cpu - start
        finally:
            m.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("work", help="the directory bench-boot.sh filled")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    print(f"power-on to kernel entry, 20 MiB kernel on ext2; medians of {args.rounds} rounds, "
          "each running both loaders at once; in seconds")
    print(f"{'':12} {'wall clock':^22}  {'processor time':^20}")
    print(f"{'':12} {'ours':>6} {'GRUB':>6} {'ratio':>8}  {'ours':>6} {'GRUB':>6} {'ratio':>6}")
    failed = False
    for interface in ("ide", "virtio"):
        ours, grub, ratio = medians(args.rounds, lambda: boot(args.work, "ours", interface),
                                    lambda: boot(args.work, "grub", interface))
        missed = ratio >= 1
        failed = failed or missed
        print(f"{interface + ' disk':12} {ours[0]:6.2f} {grub[0]:6.2f} {ratio:8.2f}  "
              f"{ours[1]:6.2f} {grub[1]:6.2f} {ours[1] / grub[1]:6.2f}"
              f"{'  MISSED' if missed else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
