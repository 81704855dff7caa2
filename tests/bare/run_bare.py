#!/usr/bin/env python3
"""Runs one bare-PC test: a boot image started on SeaBIOS under QEMU (TCG), driven through the
serial line and checked by what a user sees there and on the screen.

A test file reads like the session it shows:

    # What the test shows and why it matters.
    boot: kernel probe.boot -h          a Multiboot start of build/probe.boot, command line "-h"
    boot: cd loader.boot 0x1000         a CD made at test time from build/loader.boot, with
                                        these default boot flags
    boot: disk ${TMP}/disk.img          a start from this hard-disk image (raw; writes are
                                        dropped), say one the fixtures made
    fixture: mke2fs -q -d ${TMP}/tree ${TMP}/fs.img 4M
                                        a shell command run before the boot (repeatable);
                                        ${TMP} is the test's scratch directory, ${SOURCE}
                                        the source tree; it runs in the build directory
    qemu: -m 256                        more QEMU options (default memory: 128 MB); ${TMP} too
    exit: 0                             QEMU's exit status: 0 when the machine restarts (QEMU
                                        runs with -no-reboot); "running" to stop it at the end
    prompt: OK                          the prompt "> " lines wait for (default "OK")
    script:
    probe: load base 0x0000a000         a serial line that must come, in order
    ~ ^BIOS \\d+kB                       "~ " a regular expression for one line
    = next line                         "= " a line that must come right after the last match
    ! monitor: exception                "! " a text no line may contain (checked at the end)
    > show console                      wait for the prompt, then type the line and Enter
    @key 0x0d                           type one key now; several codes are sent at once
                                        (@key 0x1b 0x5b 0x44: a terminal's Left key)
    @type echo a                        type the text now, without Enter
    @screen ~ ^Consoles:                wait until the screen (80x25 text) shows such a line
    @keyboard show console              type the line and Enter on the PC keyboard
    @sendkey left ret                   press these keys, by QEMU's names, on the PC keyboard
"""
import argparse
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../sys/boot/i386/monitor"))
import bootflags  # noqa: E402

TIMEOUT = 30
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))

# QEMU's names of the keys that type the characters that are not their own key name.
KEY_NAMES = {" ": "spc", "\r": "ret", "-": "minus", "=": "equal", ".": "dot", ",": "comma",
             "/": "slash", "\\": "backslash", ";": "semicolon", "'": "apostrophe",
             "[": "bracket_left", "]": "bracket_right", "`": "grave_accent"}
SHIFTED = {"_": "-", "+": "=", ">": ".", "<": ",", "?": "/", "|": "\\", ":": ";", '"': "'",
           "{": "[", "}": "]", "~": "`", "!": "1", "@": "2", "#": "3", "$": "4", "%": "5",
           "^": "6", "&": "7", "*": "8", "(": "9", ")": "0"}


def key_name(c):
    if c in SHIFTED:
        return "shift-" + key_name(SHIFTED[c])
    if c.isupper():
        return "shift-" + c.lower()
    if c.isalnum():
        return c
    return KEY_NAMES[c]
FATAL = "monitor: exception"


def parse(path):
    test = {"boot": None, "qemu": [], "fixture": [], "exit": "0", "prompt": "OK",
            "steps": []}
    in_script = False
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if in_script:
                if line.strip() and not line.startswith("#"):
                    test["steps"].append(line)
                continue
            if not line.strip() or line.startswith("#"):
                continue
            key, _, value = line.partition(":")
            value = value.strip()
            if key == "boot":
                test["boot"] = value.split()
            elif key == "qemu":
                test["qemu"] += shlex.split(value)
            elif key == "fixture":
                test["fixture"].append(value)
            elif key in ("exit", "prompt"):
                test[key] = value
            elif key == "script":
                in_script = True
            else:
                raise SystemExit(f"{path}: unexpected line {line!r}")
    if not test["boot"]:
        raise SystemExit(f"{path}: no 'boot:' line")
    return test


def make_cd(image, flags, tmp):
    """A CD image holding the boot image with the given default flags as its boot file."""
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "boot"))
    with open(image, "rb") as f:
        data = bootflags.set_flags(f.read(), flags)
    with open(os.path.join(tree, "boot", "loader.boot"), "wb") as f:
        f.write(data)
    iso = os.path.join(tmp, "cd.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, "-b",
                    "boot/loader.boot", "-no-emul-boot", "-boot-load-size", "4",
                    "-boot-info-table", tree], check=True, capture_output=True)
    return iso


def boot_options(boot, build, tmp):
    kind, image = boot[0], os.path.join(build, boot[1])
    if kind == "kernel":
        return ["-kernel", image, "-append", " ".join(boot[2:])]
    if kind == "cd":
        flags = int(boot[2], 0) if len(boot) > 2 else 0
        return ["-cdrom", make_cd(image, flags, tmp), "-boot", "d"]
    if kind == "disk":
        disk = os.path.join(build, boot[1].replace("${TMP}", tmp))
        return ["-drive", f"file={disk},format=raw,snapshot=on"]
    raise SystemExit(f"unknown boot kind {kind!r}")


class Machine:
    """QEMU with the serial line on stdio and its monitor on a socket."""

    def __init__(self, options, tmp, stop_on_fatal):
        self.stop_on_fatal = stop_on_fatal
        self.monitor_path = os.path.join(tmp, "monitor.sock")
        self.screen_path = os.path.join(tmp, "screen.bin")
        cmd = ["qemu-system-i386", "-accel", "tcg", "-display", "none", "-serial", "stdio",
               "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-m", "128",
               "-monitor", f"unix:{self.monitor_path},server=on,wait=off"] + options
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.output = ""
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.hmp = None

    def _read(self):
        while True:
            data = os.read(self.proc.stdout.fileno(), 4096)
            with self.lock:
                if not data:
                    self.proc.wait()
                    self.lock.notify_all()
                    return
                self.output += data.decode("latin-1")
                self.lock.notify_all()

    def text(self):
        with self.lock:
            return self.output.replace("\r\n", "\n").replace("\r", "\n")

    def wait(self, ready, deadline):
        """Waits until ready(text) is true, QEMU has ended, or the deadline passed."""
        with self.lock:
            while True:
                text = self.output.replace("\r\n", "\n").replace("\r", "\n")
                fatal = self.stop_on_fatal and FATAL in text
                if ready(text) or fatal or time.time() > deadline:
                    return ready(text)
                if self.proc.poll() is not None and not self.reader.is_alive():
                    return ready(text)
                self.lock.wait(0.2)

    def type(self, data):
        self.proc.stdin.write(data.encode("latin-1"))
        self.proc.stdin.flush()

    def _command(self, line):
        if self.hmp is None:
            self.hmp = socket.socket(socket.AF_UNIX)
            for _ in range(50):  # QEMU makes the socket soon after it starts
                try:
                    self.hmp.connect(self.monitor_path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    time.sleep(0.1)
            self._until_prompt()
        self.hmp.sendall(line.encode() + b"\n")
        self._until_prompt()

    def _until_prompt(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self.hmp.recv(4096)
            if not chunk:
                raise RuntimeError("QEMU monitor closed")
            got += chunk

    def press(self, text):
        """Types the text on the PC keyboard."""
        self.send_keys(key_name(c) for c in text)

    def send_keys(self, names):
        """Presses the keys of these QEMU names on the PC keyboard."""
        for name in names:
            self._command(f"sendkey {name} 20")  # QEMU queues the keys in order

    def screen(self):
        """The 80x25 text screen, one string per row."""
        self._command(f'pmemsave 0xb8000 4000 "{self.screen_path}"')
        with open(self.screen_path, "rb") as f:
            cells = f.read()
        chars = "".join(chr(b) if 32 <= b < 127 else " " for b in cells[0::2])
        return [chars[r * 80:(r + 1) * 80].rstrip() for r in range(25)]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.hmp:
            self.hmp.close()


def matcher(want):
    if want.startswith("~ "):
        rx = re.compile(want[2:])
        return lambda line: rx.search(line) is not None
    target = want.rstrip()
    return lambda line: line.rstrip() == target


def run(test, build, tmp):
    for command in test["fixture"]:
        command = command.replace("${TMP}", tmp).replace("${SOURCE}", SOURCE)
        made = subprocess.run(command, shell=True, capture_output=True, cwd=build)
        if made.returncode != 0:
            return [f"fixture failed: {command}"], made.stdout.decode() + made.stderr.decode(), ""
    options = [o.replace("${TMP}", tmp) for o in test["qemu"]]
    failures = []
    fatal_expected = any(FATAL in s for s in test["steps"])
    machine = Machine(boot_options(test["boot"], build, tmp) + options, tmp,
                      not fatal_expected)
    deadline = time.time() + TIMEOUT
    pos = 0         # lines before this one are used up
    last = -1       # line of the last match
    sent_at = 0     # length of the output when a line was last typed
    try:
        for step in test["steps"]:
            if step.startswith("! "):
                continue
            if step.startswith("> "):
                prompt = test["prompt"]
                ok = machine.wait(lambda t: len(t) > sent_at and
                                  t[t.rfind("\n") + 1:].rstrip().endswith(prompt), deadline)
                if not ok:
                    failures.append(f"no prompt {prompt!r} before typing {step[2:]!r}")
                    break
                sent_at = len(machine.text())
                machine.type(step[2:] + "\r")
                continue
            if step.startswith("@key "):
                machine.type("".join(chr(int(code, 0)) for code in step[5:].split()))
                continue
            if step.startswith("@type "):
                machine.type(step[6:])
                continue
            if step.startswith("@sendkey "):
                machine.send_keys(step[9:].split())
                continue
            if step.startswith("@keyboard "):
                machine.press(step[10:] + "\r")
                continue
            if step.startswith("@screen "):
                match = matcher(step[8:])
                rows = []
                while time.time() < deadline:
                    try:
                        rows = machine.screen()
                    except (OSError, RuntimeError):
                        break  # QEMU has ended
                    if any(match(r) for r in rows):
                        break
                    time.sleep(0.3)
                if not any(match(r) for r in rows):
                    failures.append(f"screen never showed {step[8:]!r}; it shows:\n" +
                                    "\n".join(rows))
                    break
                continue
            if step.startswith("= "):
                target = step[2:].rstrip()
                ok = machine.wait(lambda t: len(t.split("\n")) - 1 > last + 1, deadline)
                lines = machine.text().split("\n")
                if ok and lines[last + 1].rstrip() == target:
                    last += 1
                    pos = last + 1
                    continue
                got = lines[last + 1] if ok else "<end of output>"
                failures.append(f"expected next line {target!r}, got {got!r}")
                break
            match = matcher(step)

            def found(text, match=match):
                return any(match(l) for l in text.split("\n")[pos:-1])

            if not machine.wait(found, deadline):
                # The last line counts once QEMU has ended.
                lines = machine.text().split("\n")
                if machine.proc.poll() is not None and match(lines[-1]) and len(lines) > pos:
                    last = len(lines) - 1
                    pos = last + 1
                    continue
                failures.append(f"missing (in order): {step!r}")
                break
            lines = machine.text().split("\n")
            last = next(i for i in range(pos, len(lines) - 1) if match(lines[i]))
            pos = last + 1
        if not failures and test["exit"] != "running":
            remaining = max(deadline - time.time(), 1)
            try:
                machine.proc.wait(remaining)
            except subprocess.TimeoutExpired:
                failures.append("QEMU did not exit")
            else:
                machine.reader.join(2)
                if machine.proc.returncode != int(test["exit"], 0):
                    failures.append(f"exit status {machine.proc.returncode}, "
                                    f"expected {test['exit']}")
    finally:
        machine.stop()
    out = machine.text()
    for step in test["steps"]:
        if step.startswith("! "):
            for line in out.split("\n"):
                if step[2:] in line:
                    failures.append(f"forbidden text {step[2:]!r} appears in: {line!r}")
    if FATAL in out and not fatal_expected:
        failures.append("the monitor reported an exception")
    return failures, out, machine.proc.stderr.read().decode("latin-1")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("test")
    args = ap.parse_args()
    test = parse(args.test)
    with tempfile.TemporaryDirectory() as tmp:
        failures, out, err = run(test, args.build, tmp)
    if failures:
        for f in failures:
            print("FAIL:", f)
        print("--- serial output:")
        print(out)
        if err:
            print("--- stderr:")
            print(err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
