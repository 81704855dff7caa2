#!/usr/bin/env python3
"""Makes the README's picture of the bare loader: the demo disk booted in QEMU as the README
says, its countdown stopped, `lsdev -v` typed at the prompt on the PC keyboard, and the screen as QEMU shows it
(its screendump, turned into PNG by ppm2png.py). Run it again whenever the screen changes and
commit the picture it made.

usage: readme-picture.py [--build DIR] [OUT.png]     (default: build, doc/loader-screen.png)
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ppm2png  # noqa: E402

TIMEOUT = 60
COMMAND = "lsdev -v"
COUNTDOWN = "Hit [Enter] to boot immediately"
# QEMU's key names for the characters of the command.
KEY_NAMES = {" ": "spc", "-": "minus"}


class Monitor:
    """QEMU's human monitor on a socket."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX)
        for _ in range(100):  # QEMU makes the socket soon after it starts
            try:
                self.socket.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(0.1)
        else:
            raise SystemExit("readme-picture: QEMU's monitor never answered")
        self.answer()

    def answer(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self.socket.recv(4096)
            if not chunk:
                raise SystemExit("readme-picture: QEMU ended")
            got += chunk
        return got

    def command(self, line):
        self.socket.sendall(line.encode() + b"\n")
        return self.answer()


def screen_rows(monitor, scratch):
    """The 80x25 text screen, one string per row, trailing blanks dropped."""
    path = os.path.join(scratch, "text.bin")
    monitor.command(f'pmemsave 0xb8000 4000 "{path}"')
    with open(path, "rb") as f:
        cells = f.read()
    text = "".join(chr(b) if 32 <= b < 127 else " " for b in cells[0::2])
    return [text[r * 80:(r + 1) * 80].rstrip() for r in range(25)]


def wait_for(monitor, scratch, ready, what):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        rows = screen_rows(monitor, scratch)
        if ready([r for r in rows if r]):
            return
        time.sleep(0.3)
    raise SystemExit(f"readme-picture: the screen never showed {what}:\n" + "\n".join(rows))


def main():
    ap = argparse.ArgumentParser(description="Makes the README's picture of the bare loader.")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("out", nargs="?", default=os.path.join(HERE, "..", "doc", "loader-screen.png"))
    args = ap.parse_args()
    disk = os.path.join(args.build, "loader-disk.img")
    if not os.path.exists(disk):
        raise SystemExit(f"readme-picture: no {disk}; build first")
    with tempfile.TemporaryDirectory() as scratch:
        monitor_path = os.path.join(scratch, "monitor.sock")
        # The README's command for the demo disk, without a window and with the monitor.
        qemu = subprocess.Popen(
            ["qemu-system-i386", "-accel", "tcg", "-m", "128",
             "-drive", f"file={disk},format=raw,snapshot=on",
             "-display", "none", "-monitor", f"unix:{monitor_path},server=on,wait=off"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        try:
            monitor = Monitor(monitor_path)
            # The demo disk counts down to boot its kernel: a space stops it at the prompt.
            wait_for(monitor, scratch, lambda rows: rows and (
                rows[-1] == "OK" or any(r.startswith(COUNTDOWN) for r in rows)),
                "the countdown or the prompt")
            monitor.command("sendkey spc 20")
            wait_for(monitor, scratch, lambda rows: rows and rows[-1] == "OK", "the prompt")
            for c in COMMAND + "\r":
                name = "ret" if c == "\r" else KEY_NAMES.get(c, c)
                monitor.command(f"sendkey {name} 20")
            wait_for(monitor, scratch,
                     lambda rows: f"OK {COMMAND}" in rows and rows[-1] == "OK",
                     f"the prompt after {COMMAND}")
            picture = os.path.join(scratch, "screen.ppm")
            monitor.command(f'screendump "{picture}"')
            with open(picture, "rb") as f:
                width, height, rows = ppm2png.read_ppm(f.read())
        finally:
            qemu.kill()
            qemu.wait()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(ppm2png.png(width, height, rows))
    print(f"{args.out}: {width}x{height}, the screen after {COMMAND!r}")


if __name__ == "__main__":
    main()
