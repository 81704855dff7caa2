"""The bare target of the session runner: a PC under QEMU (TCG) with SeaBIOS, made from a run
line in the simulator's terms, its serial line on QEMU's standard streams, its keyboard and
text screen reached through QEMU's monitor on a socket."""
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../sys/boot/i386/monitor"))
import bootflags  # noqa: E402

SERIAL = 0x1000
MULTICONS = 0x20000000
# The Multiboot command line's flag letters, as the first stages read them.
FLAG_LETTERS = [("a", 0x1), ("C", 0x2000), ("d", 0x40), ("r", 0x20), ("g", 0x8000),
                ("D", MULTICONS), ("m", 0x10000), ("p", 0x100000), ("h", SERIAL), ("s", 0x2),
                ("v", 0x800)]
# The bootinfo record of --bootinfo: QEMU writes it before the firmware starts, so it goes
# below the monitor, where SeaBIOS leaves memory alone (not at 0x8000, where the disk stage
# makes it later: SeaBIOS uses that memory while it starts). Its fields:
BOOTINFO_ADDRESS = 0x800
BOOTINFO_SIZE = 136
BOOTINFO_SIZE_FIELD = 48
BOOTINFO_BIOS_DRIVE = 53
# The options that take no value, the simulator's and --cd.
SWITCHES = {"--cd", "--disk-stats", "--no-e820", "--e820-20", "--no-long-mode", "--trace-firmware",
            "--empty-floppy", "--net-boot"}
# Options of the simulator that change nothing QEMU shows, with their one meaningful value
# (None: any value or none): only the serial line is read, SeaBIOS gives short map entries,
# and the runner stops a machine that runs on by itself.
IDLE_OPTIONS = {"--video-out": "/dev/null", "--e820-20": None, "--idle-limit": None}

# What a terminal sends on the serial line for the keys without a character, by the names the
# simulator's key script gives them.
TERMINAL_KEYS = {"up": "\x1b[A", "down": "\x1b[B", "right": "\x1b[C", "left": "\x1b[D",
                 "home": "\x1b[H", "end": "\x1b[F", "insert": "\x1b[2~", "delete": "\x1b[3~",
                 "pageup": "\x1b[5~", "pagedown": "\x1b[6~", "f1": "\x1bOP", "f2": "\x1bOQ",
                 "f3": "\x1bOR", "f4": "\x1bOS", "f5": "\x1b[15~", "f6": "\x1b[17~",
                 "f7": "\x1b[18~", "f8": "\x1b[19~", "f9": "\x1b[20~", "f10": "\x1b[21~"}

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


def serial_bytes(keys):
    """What the serial line carries for key codes (0xNN) and names of keys without a character."""
    out = ""
    for key in keys:
        if key in TERMINAL_KEYS:
            out += TERMINAL_KEYS[key]
        elif int(key, 0) <= 0xFF:
            out += chr(int(key, 0))
        else:
            raise ValueError(f"@key {key}: a key word has no form on the serial line")
    return out


def flag_letters(flags):
    letters = []
    for letter, bit in FLAG_LETTERS:
        if flags & bit:
            letters.append("-" + letter)
            flags &= ~bit
    if flags:
        raise ValueError(f"boot flags 0x{flags:x} have no command-line letter")
    return " ".join(letters)


def make_cd(image, tmp, tree=None):
    """A Rock Ridge CD image holding the boot image as its boot file, alone or beside the files
    of a tree."""
    tree = tree or os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "boot"), exist_ok=True)
    with open(os.path.join(tree, "boot", "loader.boot"), "wb") as f:
        f.write(image)
    iso = os.path.join(tmp, "cd.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, "-b",
                    "boot/loader.boot", "-no-emul-boot", "-boot-load-size", "4",
                    "-boot-info-table", tree], check=True, capture_output=True)
    return iso


def set_handover(image, device, kind, bootinfo):
    """The image with the argument block's words that a Multiboot start takes from it as they
    stand: the argument block follows the default flags word (flags, device, kind, two unused
    words, bootinfo address)."""
    at = bootflags.find_word(image)
    if at is None:
        raise ValueError("not a boot image (no boot flags word in the first sector)")
    out = bytearray(image)
    struct.pack_into("<5I", out, at + 8, device, kind, 0, 0, bootinfo)
    return bytes(out)


def bootinfo_record(drive, tmp):
    record = bytearray(BOOTINFO_SIZE)
    struct.pack_into("<I", record, 0, 1)  # version
    struct.pack_into("<I", record, BOOTINFO_SIZE_FIELD, BOOTINFO_SIZE)
    record[BOOTINFO_BIOS_DRIVE] = drive
    path = os.path.join(tmp, "bootinfo.bin")
    with open(path, "wb") as f:
        f.write(record)
    return ["-device", f"loader,file={path},addr={BOOTINFO_ADDRESS:#x},force-raw=on"]


def machine_options(words, build, tmp, shared):
    """QEMU's options for a run line split into words: the program, then the simulator's
    options and --cd, --cd-tree or --boot-disk. A shared block (one that also runs hosted) gets
    the simulated PC's consoles and drives."""
    program = words[0]
    path = os.path.join(build, program if "." in program else program + ".boot")
    flags = 0
    device = kind = 0
    bootinfo = None
    cd = False
    cd_tree = None
    boot_disk = None
    net_boot = False
    disks = []
    floppies = []
    empty_floppy = False
    memory = "128M"
    i = 1
    while i < len(words):
        name, _, value = words[i].partition("=")
        if name not in SWITCHES and not value:
            i += 1
            if i == len(words):
                raise ValueError(f"{name} needs a value")
            value = words[i]
        i += 1
        if name == "--howto":
            flags = int(value, 0)
        elif name == "--memory":
            memory = value
        elif name in ("--disk", "--floppy"):
            if "," in value:
                raise ValueError(f"{name} {value}: QEMU has no such disk options")
            (disks if name == "--disk" else floppies).append(value)
        elif name == "--empty-floppy":
            empty_floppy = True  # QEMU's own floppy drive A, left empty
        elif name == "--bootdev":
            device = int(value, 0)
        elif name == "--kind":
            kind = int(value, 0)
        elif name == "--bootinfo":
            bootinfo = int(value, 0)
        elif name == "--cd":
            cd = True
        elif name == "--cd-tree":
            cd = True
            cd_tree = value
        elif name == "--boot-disk":
            boot_disk = value
        elif name == "--net-boot":
            net_boot = True
        elif name in IDLE_OPTIONS and IDLE_OPTIONS[name] in (None, value):
            pass
        else:
            option = f"{name} {value}".strip()
            raise ValueError(f"{option}: no QEMU equivalent; run this block hosted only")
    if shared and not flags & (SERIAL | MULTICONS):
        flags |= SERIAL
    options = ["-m", memory]
    if boot_disk:
        options += ["-drive", f"file={boot_disk},format=raw,snapshot=on", "-boot", "c"]
    elif net_boot:
        # iPXE on an e1000 gets an address and the program's network image from QEMU's own
        # DHCP and TFTP servers.
        with open(os.path.splitext(path)[0] + ".pxe", "rb") as f:
            image = bootflags.set_flags(f.read(), flags)
        tftp = os.path.join(tmp, "tftp")
        os.makedirs(tftp, exist_ok=True)
        with open(os.path.join(tftp, "boot.pxe"), "wb") as f:
            f.write(image)
        options += ["-boot", "n", "-device", "e1000,netdev=n0",
                    "-netdev", f"user,id=n0,tftp={tftp},bootfile=boot.pxe"]
    else:
        with open(path, "rb") as f:
            image = f.read()
        if cd:
            image = bootflags.set_flags(image, flags)
            options += ["-cdrom", make_cd(image, tmp, cd_tree), "-boot", "d"]
        else:
            address = BOOTINFO_ADDRESS if bootinfo is not None else 0
            if device or kind or address:
                image = set_handover(image, device, kind, address)
            kernel = os.path.join(tmp, "kernel.boot")
            with open(kernel, "wb") as f:
                f.write(image)
            options += ["-kernel", kernel, "-append", flag_letters(flags)]
            if bootinfo is not None:
                options += bootinfo_record(bootinfo, tmp)
    first_disk = 1 if boot_disk else 0
    for n, disk in enumerate(disks, first_disk):
        options += ["-drive", f"file={disk},format=raw,if=ide,index={n},snapshot=on"]
    for n, floppy in enumerate(floppies):
        options += ["-drive", f"file={floppy},format=raw,if=floppy,index={n},snapshot=on"]
    if empty_floppy and floppies:
        raise ValueError("--empty-floppy: QEMU's empty drive is A, before any --floppy")
    if shared and not floppies and not empty_floppy:
        options += ["-global", "isa-fdc.fdtypeA=none"]
    return options


class Machine:
    """QEMU with the serial line on its standard streams and its monitor on a socket. Keeps
    the serial output, the screens it was seen to show, and when either last changed."""

    def __init__(self, options, tmp, build, place=lambda argv: argv):
        """`place` (a function of the command's words) says where QEMU runs."""
        self.monitor_path = os.path.join(tmp, "monitor.sock")
        self.screen_path = os.path.join(tmp, "screen.bin")
        cmd = ["qemu-system-i386", "-accel", "tcg", "-display", "none", "-serial", "stdio",
               "-no-reboot", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-monitor", f"unix:{self.monitor_path},server=on,wait=off"] + options
        self.proc = subprocess.Popen(place(cmd), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=build)
        self.output = ""
        self.screens = []
        self.changed = time.time()
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.hmp = None

    def _read(self):
        while True:
            data = os.read(self.proc.stdout.fileno(), 4096)
            if not data:
                return
            with self.lock:
                self.output += data.decode("latin-1")
                self.changed = time.time()

    def text(self):
        with self.lock:
            return self.output

    def running(self):
        return self.proc.poll() is None

    def type(self, data):
        self.changed = time.time()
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
        self.changed = time.time()
        for name in names:
            self._command(f"sendkey {name} 20")  # QEMU queues the keys in order

    def look(self):
        """Reads the 80x25 text screen, noting it when it changed; false once QEMU has ended."""
        try:
            self._command(f'pmemsave 0xb8000 4000 "{self.screen_path}"')
            with open(self.screen_path, "rb") as f:
                cells = f.read()
        except (OSError, RuntimeError):
            return False
        chars = "".join(chr(b) if 32 <= b < 127 else " " for b in cells[0::2])
        rows = [chars[r * 80:(r + 1) * 80].rstrip() for r in range(25)]
        if not self.screens or self.screens[-1] != rows:
            self.screens.append(rows)
            self.changed = time.time()
        return True

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.reader.join(2)
        if self.hmp:
            self.hmp.close()
        return self.proc.stderr.read().decode("latin-1")
