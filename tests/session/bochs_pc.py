"""The bare target on Bochs: the same machine as qemu_pc's, in a Bochs configuration, with the
Bochs BIOS. Its serial line is a socket Bochs serves; it shows no screen the runner can read
and has no keyboard the runner can type on. Bochs starts in its debugger, told to continue
at once, and a reset of the PC ends the run (Bochs would start the PC again)."""
import os
import shutil
import socket
import subprocess
import threading
import time

from qemu_pc import Unsupported

ROMBIOS = "/usr/share/bochs/BIOS-bochs-latest"
VGABIOS = "/usr/share/bochs/VGABIOS-lgpl-latest"
# Bochs logs these when the PC resets; the first, at power-on, is a hardware one.
RESET = "bx_pc_system_c::Reset("
CONNECT_TRIES = 100
CD_SLOT = "ata1-master"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def megabytes(memory):
    size = memory.upper().rstrip("B")
    if size.endswith("G"):
        return int(size[:-1]) * 1024
    return int(size.rstrip("M"))


def private_copy(path, tmp, name):
    """Bochs writes to its images and leaves a lock beside them: each run gets its own copy."""
    copy = os.path.join(tmp, f"{name}.img")
    shutil.copyfile(path, copy)
    return copy


def bochs_config(spec, tmp, port):
    """A bochsrc for the machine: ATA drives in the order QEMU's IDE indexes give them, the CD
    on the second channel, the serial line on a socket."""
    if spec.start == "multiboot":
        raise Unsupported("Bochs has no Multiboot loader")
    lines = [f"megs: {megabytes(spec.memory)}",
             f"romimage: file={ROMBIOS}",
             f"vgaromimage: file={VGABIOS}",
             'display_library: rfb, options="timeout=0"',
             "cpuid: vmx=0",  # so that a reset starts the PC cleanly
             "clock: sync=slowdown",  # not ahead of the keys, whose waits are in real time
             f"com1: enabled=1, mode=socket-server, dev=127.0.0.1:{port}",
             f"log: {os.path.join(tmp, 'bochs.log')}",
             "panic: action=fatal", "error: action=report", "info: action=report",
             "debug: action=ignore"]
    disks = ([spec.boot_disk] if spec.boot_disk else []) + spec.disks
    slots = ["ata0-master", "ata0-slave", "ata1-master", "ata1-slave"]
    if spec.cd:
        slots.remove(CD_SLOT)
    if len(disks) > len(slots):
        raise Unsupported("more disks than the ATA channels hold")
    for slot, disk in zip(slots, disks):
        lines.append(f"{slot}: type=disk, mode=flat, path={private_copy(disk, tmp, slot)}")
    if spec.cd:
        lines.append(f"{CD_SLOT}: type=cdrom, path={spec.cd}, status=inserted")
        lines.append("boot: cdrom")
    else:
        lines.append("boot: disk")
    if spec.floppies:
        if len(spec.floppies) > 2:
            raise Unsupported("Bochs has two floppy drives")
        for letter, floppy in zip("ab", spec.floppies):
            image = private_copy(floppy, tmp, f"floppy{letter}")
            lines.append(f"floppy{letter}: image={image}, status=inserted")
    elif spec.empty_floppy:
        lines.append("floppya: type=1_44, status=ejected")
    else:
        lines.append("floppya: type=none")
    return "".join(line + "\n" for line in lines)


class Machine:
    """Bochs with its serial line on a socket. Keeps the serial output and when it last
    changed; the machine has ended when Bochs ends or the PC resets."""

    def __init__(self, spec, tmp, build):
        port = free_port()
        config = os.path.join(tmp, "bochsrc")
        with open(config, "w") as f:
            f.write(bochs_config(spec, tmp, port))
        commands = os.path.join(tmp, "bochs.commands")
        with open(commands, "w") as f:
            f.write("c\n")
        self.log = os.path.join(tmp, "bochs.log")
        self.proc = subprocess.Popen(["bochs", "-q", "-f", config, "-rc", commands],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=build)
        self.serial = None
        for _ in range(CONNECT_TRIES):  # Bochs serves the socket once it has started
            try:
                self.serial = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.1)
        self.output = ""
        self.screens = []
        self.changed = time.time()
        self.reset = False
        self.resets = 0
        self.log_seen = 0
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while self.serial:
            try:
                data = self.serial.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data.decode("latin-1")
                self.changed = time.time()

    def _resets(self):
        """The resets Bochs has logged so far, reading on from where the last look ended."""
        try:
            with open(self.log, encoding="latin-1") as f:
                f.seek(self.log_seen)
                new = f.read()
        except OSError:
            return self.resets
        cut = new.rfind("\n") + 1
        self.log_seen += len(new[:cut].encode("latin-1"))
        self.resets += new[:cut].count(RESET)
        return self.resets

    def text(self):
        with self.lock:
            return self.output

    def status(self):
        """None while the PC runs; 0 once it has reset (the end of a run, as QEMU's
        -no-reboot makes it), else Bochs's own status."""
        if self.reset:
            return 0
        status = self.proc.poll()
        if status is None and self._resets() > 1:
            self.reset = True
            self.proc.kill()
            self.proc.wait()
            return 0
        return status

    def running(self):
        return self.status() is None

    def type(self, data):
        self.changed = time.time()
        self.serial.sendall(data.encode("latin-1"))

    def press(self, text):
        raise Unsupported("Bochs's keyboard is not reached by the runner")

    send_keys = press

    def look(self):
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.serial:
            serial, self.serial = self.serial, None
            serial.close()
        self.reader.join(2)
        return self.proc.stdout.read().decode("latin-1")
