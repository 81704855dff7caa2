#!/usr/bin/env python3
"""Runs the bare loader and GRUB on SeaBIOS under QEMU (TCG) with the same machine and disk and
prints the ratios of their times: power-on to the prompt (from the disk, from a CD, by -kernel,
with QEMU's default floppy drive present) and reading a 16 MiB file at 1 KB and 4 KB blocks,
each the median of several rounds that run both loaders at once (so that both meet the same load
of the host), with the BIOS calls per MiB that each read made.

Called by tools/bench-firmware.sh, which builds the disks, CDs and images this reads from the
work directory (see there).
"""
import argparse
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 120
FILE_MIB = 16
# SeaBIOS's fixed entry points of the disk and clock services, where the vectors point.
INT13_ENTRY = 0xFE3FE
INT1A_ENTRY = 0xFFE6E

# Ours: a Forth loop over fread in 32 KB pieces that prints the bytes it read. GRUB: module
# --nounzip after a Multiboot kernel (the loader's own image, which GRUB can load).
OURS = {
    "prompt": re.compile(r"OK $"),
    "prepare": ["create buf 32768 allot",
                ': rd s" /big" 0 fopen 0 begin over buf 32768 fread dup 0 > while + repeat '
                "drop swap fclose . ;"],
    "read": "rd",
    "read_all": lambda said: f"{FILE_MIB << 20} OK" in said,
}
GRUB = {
    "prompt": re.compile(r"grub> $"),
    "prepare": ["multiboot (hd0,gpt3)/kernel"],
    "read": "module --nounzip (hd0,gpt3)/big",
    "read_all": lambda said: "error" not in said,
}


class Machine:
    """QEMU stopped at power-on, its serial line on a pipe and its monitor on a socket."""

    def __init__(self, options, tmp, trace=False):
        self.monitor_path = os.path.join(tmp, "monitor.sock")
        self.log_path = os.path.join(tmp, "calls.log")
        cmd = ["qemu-system-i386", "-accel", "tcg", "-m", "128", "-display", "none",
               "-serial", "stdio", "-no-reboot", "-S",
               "-monitor", f"unix:{self.monitor_path},server=on,wait=off"] + options
        if trace:
            cmd += ["-D", self.log_path, "-dfilter",
                    f"{INT13_ENTRY:#x}+1,{INT1A_ENTRY:#x}+1"]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.output = ""
        self.last_output = time.monotonic()
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        for _ in range(200):
            try:
                self.monitor = socket.socket(socket.AF_UNIX)
                self.monitor.connect(self.monitor_path)
                break
            except OSError:
                time.sleep(0.02)
        else:
            raise SystemExit("bench-firmware: QEMU's monitor did not come up")

    def _read(self):
        while True:
            data = os.read(self.proc.stdout.fileno(), 65536)
            with self.lock:
                if not data:
                    self.output += "\0"
                else:
                    self.output += data.decode("latin-1")
                self.last_output = time.monotonic()
                self.lock.notify_all()
            if not data:
                return

    def cpu_seconds(self):
        """The processor time QEMU's threads have used: what the run costs, whatever else the
        host is doing."""
        total = 0
        task_dir = f"/proc/{self.proc.pid}/task"
        for task in os.listdir(task_dir):
            try:
                with open(f"{task_dir}/{task}/schedstat", encoding="ascii") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass  # a thread that just ended
        return total / 1e9

    def command(self, text):
        self.monitor.sendall(text.encode() + b"\n")

    def power_on(self):
        self.command("cont")
        return time.monotonic()

    def wait_for(self, pattern, start):
        """Waits until the output from offset `start` on matches; the time it did."""
        deadline = time.monotonic() + TIMEOUT
        with self.lock:
            while True:
                if pattern.search(self.output, start):
                    return time.monotonic()
                if "\0" in self.output or time.monotonic() > deadline:
                    raise SystemExit("bench-firmware: no prompt; the machine said:\n" +
                                     self.output[-2000:])
                self.lock.wait(0.05)

    def wait_quiet(self, seconds=0.3):
        while True:
            with self.lock:
                idle = time.monotonic() - self.last_output
            if idle >= seconds:
                return
            time.sleep(seconds - idle)

    def type_line(self, text):
        """Types `text`, waits for its echo to finish, then Enter; the time of Enter and the
        offset of the output from there."""
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()
        self.wait_quiet()
        with self.lock:
            mark = len(self.output)
        self.proc.stdin.write(b"\r")
        self.proc.stdin.flush()
        return time.monotonic(), mark

    def run_line(self, loader, text):
        """Types the line; the seconds until the prompt came back, on the wall clock and of
        processor time, and what the machine said meanwhile."""
        cpu = self.cpu_seconds()
        start, mark = self.type_line(text)
        end = self.wait_for(loader["prompt"], mark)
        return (end - start, self.cpu_seconds() - cpu), self.output[mark:]

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.monitor.close()


def boot_options(work, who, how, block):
    disk = ["-drive", f"file={work}/disk-{block}k-{who}.img,format=raw,snapshot=on"]
    if how == "disk":
        return disk
    if how == "cd":
        return disk + ["-cdrom", f"{work}/cd-{who}.iso", "-boot", "d"]
    if how == "kernel":
        return disk + ["-kernel", f"{work}/kernel-{who}", "-append", "-h"]
    raise ValueError(how)


def start_up(work, who, how):
    loader = OURS if who == "ours" else GRUB
    with tempfile.TemporaryDirectory() as tmp:
        m = Machine(boot_options(work, who, how, 4), tmp)
        try:
            cpu = m.cpu_seconds()
            t0 = m.power_on()
            wall = m.wait_for(loader["prompt"], 0) - t0
            return wall, m.cpu_seconds() - cpu
        finally:
            m.stop()


def read_file(work, who, block, trace=False):
    """Seconds to read the file (wall clock, processor time), or with `trace` the INT 0x13 and
    0x1A calls per MiB it made."""
    loader = OURS if who == "ours" else GRUB
    with tempfile.TemporaryDirectory() as tmp:
        m = Machine(boot_options(work, who, "disk", block), tmp, trace)
        try:
            m.power_on()
            m.wait_for(loader["prompt"], 0)
            for line in loader["prepare"]:
                m.run_line(loader, line)
            if trace:
                m.command("log exec,nochain")
            seconds, said = m.run_line(loader, loader["read"])
            if trace:
                m.command("log none")
                time.sleep(0.5)
            if not loader["read_all"](said):
                raise SystemExit(f"bench-firmware: {who} did not read the whole file:\n{said}")
            if not trace:
                return seconds
        finally:
            m.stop()
        calls = {INT13_ENTRY: 0, INT1A_ENTRY: 0}
        entry = re.compile(r"\[[0-9a-f]+/([0-9a-f]+)/")
        with open(m.log_path, encoding="latin-1") as log:
            for line in log:
                found = entry.search(line)
                if found and int(found.group(1), 16) in calls:
                    calls[int(found.group(1), 16)] += 1
        return calls[INT13_ENTRY] / FILE_MIB, calls[INT1A_ENTRY] / FILE_MIB


def medians(rounds, ours, grub):
    """Each round measures ours and GRUB at the same time, so that both meet the same load of
    the host: the medians of ours and GRUB's wall-clock and processor times, and the median of
    the rounds' ratios of wall-clock times."""
    times = [[], []]
    for _ in range(rounds):
        results = [None, None]

        def run(i, measure):
            results[i] = measure()
        threads = [threading.Thread(target=run, args=(i, m)) for i, m in enumerate((ours, grub))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if None in results:
            raise SystemExit("bench-firmware: a measurement failed")
        for i in (0, 1):
            times[i].append(results[i])
    ratio = statistics.median(o[0] / g[0] for o, g in zip(*times))
    return [tuple(statistics.median(t[k] for t in times[i]) for k in (0, 1))
            for i in (0, 1)] + [ratio]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("work", help="the directory bench-firmware.sh filled")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", choices=("start-up", "read"), help="measure only these rows")
    ap.add_argument("--no-calls", action="store_true", help="leave out the counts of calls")
    args = ap.parse_args()
    work = args.work

    rows = []
    for how, what in (("disk", "start-up from the disk"), ("cd", "start-up from a CD"),
                      ("kernel", "start-up by -kernel")):
        if args.only == "read":
            break
        ours, grub, ratio = medians(args.rounds, lambda: start_up(work, "ours", how),
                                    lambda: start_up(work, "grub", how))
        rows.append((what, ours, grub, ratio, 1.0, ""))
    for block in (1, 4) if args.only != "start-up" else ():
        ours, grub, ratio = medians(args.rounds, lambda: read_file(work, "ours", block),
                                    lambda: read_file(work, "grub", block))
        calls = ""
        if not args.no_calls:
            o13, o1a = read_file(work, "ours", block, trace=True)
            g13, g1a = read_file(work, "grub", block, trace=True)
            calls = f"{o13:5.1f} {g13:5.1f}   {o1a:5.1f} {g1a:5.1f}"
        rows.append((f"read {FILE_MIB} MiB, {block} KB blocks", ours, grub, ratio, 0.8, calls))

    print(f"medians of {args.rounds} rounds, each running both loaders at once; in seconds; "
          "ratio: of the wall clock, the target's measure; calls per MiB read")
    print(f"{'':26} {'wall clock':^22} {'target':>7}  {'processor time':^20}  "
          f"{'INT 0x13':^11}   {'INT 0x1A':^11}")
    print(f"{'':26} {'ours':>6} {'GRUB':>6} {'ratio':>8} {'':7}  {'ours':>6} {'GRUB':>6} "
          f"{'ratio':>6}  {'ours':>5} {'GRUB':>5}   {'ours':>5} {'GRUB':>5}")
    failed = False
    for what, ours, grub, ratio, target, calls in rows:
        missed = ratio > target
        failed = failed or missed
        print(f"{what:26} {ours[0]:6.2f} {grub[0]:6.2f} {ratio:8.2f} {'<= ' + str(target):>7}  "
              f"{ours[1]:6.2f} {grub[1]:6.2f} {ours[1] / grub[1]:6.2f}  {calls}"
              f"{'  MISSED' if missed else ''}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
