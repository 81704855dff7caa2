"""The bare target of the session runner: a PC under QEMU (TCG), made from a run line in the
simulator's terms, its serial line on QEMU's standard streams, its keyboard and text screen
reached through QEMU's monitor on a socket."""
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
IDE_DRIVES = 4
# What the simulated PC reads of a disk to start as our disk stage would: the GPT's "Brantix
# boot" partition type (as GPT stores it) and the stage's boot device word in the first sector.
SECTOR = 512
GPT_ENTRY_SIZE = 128
GPT_MAX_ENTRIES = 0xFFFF
BOOT_TYPE = bytes.fromhex("9d6bbd83417fdc11be0b001560b84f0f")
STAGE_FLAGS_AT = 416  # then the boot device word
STAGE_BUILT_BOOT_DEVICE = 0xA010FF00
IDE_CD_INDEX = 2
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


def set_handover(image, device, kind, pool_guid, bootinfo):
    """The image with the argument block's words that a Multiboot start takes from it as they
    stand: the argument block follows the default flags word (flags, device, kind, the pool
    GUID's low and high halves, bootinfo address)."""
    at = bootflags.find_word(image)
    if at is None:
        raise ValueError("not a boot image (no boot flags word in the first sector)")
    out = bytearray(image)
    struct.pack_into("<5I", out, at + 8, device, kind, pool_guid & 0xFFFFFFFF, pool_guid >> 32,
                     bootinfo)
    return bytes(out)


def pool_guid_of(value):
    """--pool-guid's number, given as it stands or as the name of a file holding it."""
    if os.path.isfile(value):
        with open(value) as f:
            value = f.read().strip()
    return int(value, 0)


def bootinfo_record(drive, tmp):
    record = bytearray(BOOTINFO_SIZE)
    struct.pack_into("<I", record, 0, 1)  # version
    struct.pack_into("<I", record, BOOTINFO_SIZE_FIELD, BOOTINFO_SIZE)
    record[BOOTINFO_BIOS_DRIVE] = drive
    path = os.path.join(tmp, "bootinfo.bin")
    with open(path, "wb") as f:
        f.write(record)
    return ["-device", f"loader,file={path},addr={BOOTINFO_ADDRESS:#x},force-raw=on"]


def disk_stage_handover(disks):
    """The boot flags, boot device word and BIOS drive our disk stage hands over from the first
    of the hard disks with a "Brantix boot" partition, as the simulated PC takes them when the
    run line names no boot device; None when no disk has one."""
    for n, path in enumerate(disks):
        with open(path, "rb") as f:
            mbr = f.read(SECTOR)
            header = f.read(SECTOR)
            if header[:8] != b"EFI PART":
                continue
            lba, count, size = struct.unpack_from("<QII", header, 72)
            if size != GPT_ENTRY_SIZE or count > GPT_MAX_ENTRIES:
                continue
            f.seek(lba * SECTOR)
            table = f.read(count * size)
        types = (table[i:i + 16] for i in range(0, len(table), size))
        if BOOT_TYPE not in types:
            continue
        flags, device = struct.unpack_from("<II", mbr, STAGE_FLAGS_AT)
        if device & 0xF000FFFF != 0xA000FF00:
            flags, device = 0, STAGE_BUILT_BOOT_DEVICE
        return flags, device | n << 16, 0x80 + n
    return None


class Unsupported(Exception):
    """A block this firmware cannot run, and why."""


class Spec:
    """A run line's machine in the emulators' terms: memory, boot flags, how the loader is
    started (the image by Multiboot, from a CD, or a hard disk's own start), the drives."""

    def __init__(self):
        self.memory = "128M"
        self.flags = 0
        self.handover = None  # (device, kind, bootinfo drive or None) for a Multiboot start
        self.image = None  # the boot image's bytes, flags set, when the PC starts it
        self.start = "multiboot"  # or "cd", "disk", "net"
        self.cd = None  # the CD image's path
        self.boot_disk = None
        self.disks = []
        self.floppies = []
        self.empty_floppy = False
        self.shared = False
        self.tap = None  # (device, hardware address) of a network card on a tap


def describe(words, build, tmp, shared, multiboot=True):
    """The machine of a run line split into words: the program, then the simulator's options
    and --cd, --cd-tree, --boot-disk or --net-boot. A shared block (one that also runs hosted) gets the
    simulated PC's consoles and drives. A firmware without a Multiboot loader starts the image
    from a CD instead, which cannot carry the argument block's words."""
    program = words[0]
    path = os.path.join(build, program if "." in program else program + ".boot")
    spec = Spec()
    spec.shared = shared
    device = kind = pool_guid = 0
    howto = None
    named = False  # the run line names the boot device: nothing comes from a disk stage
    bootinfo = None
    cd = False
    cd_tree = None
    net_boot = False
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
            howto = int(value, 0)
        elif name == "--memory":
            spec.memory = value
        elif name in ("--disk", "--floppy"):
            if "," in value:
                raise ValueError(f"{name} {value}: QEMU has no such disk options")
            (spec.disks if name == "--disk" else spec.floppies).append(value)
        elif name == "--empty-floppy":
            spec.empty_floppy = True  # the emulator's own floppy drive A, left empty
        elif name == "--bootdev":
            device = int(value, 0)
            named = True
        elif name == "--kind":
            kind = int(value, 0)
            named = True
        elif name == "--pool-guid":
            pool_guid = pool_guid_of(value)
        elif name == "--bootinfo":
            bootinfo = int(value, 0)
        elif name == "--cd":
            cd = True
            named = True
        elif name == "--cd-tree":
            cd = True
            named = True
            cd_tree = value
        elif name == "--boot-disk":
            spec.boot_disk = value
            named = True
        elif name == "--net-boot":
            net_boot = True
            named = True
        elif name in IDLE_OPTIONS and IDLE_OPTIONS[name] in (None, value):
            pass
        else:
            option = f"{name} {value}".strip()
            raise ValueError(f"{option}: no QEMU equivalent; run this block hosted only")
    # Words a Multiboot start can hand over; a firmware without one starts from a CD as before.
    stage = None if named or not multiboot else disk_stage_handover(spec.disks)
    if stage:
        stage_flags, device, drive = stage
        howto = stage_flags if howto is None else howto
        bootinfo = drive if bootinfo is None else bootinfo
    spec.flags = howto or 0
    if shared and not spec.flags & (SERIAL | MULTICONS):
        spec.flags |= SERIAL
    if spec.empty_floppy and spec.floppies:
        raise ValueError("--empty-floppy: the empty drive is A, before any --floppy")
    if spec.boot_disk:
        spec.start = "disk"
        return spec
    if net_boot:
        # The network image, which PXE firmware fetches by TFTP from tmp/tftp/boot.pxe.
        with open(os.path.splitext(path)[0] + ".pxe", "rb") as f:
            spec.image = bootflags.set_flags(f.read(), spec.flags)
        spec.start = "net"
        return spec
    with open(path, "rb") as f:
        image = f.read()
    if not cd and not multiboot:
        if device or kind or pool_guid or bootinfo is not None:
            raise Unsupported("the argument block's words need a Multiboot start, "
                              "which this firmware does not have")
        cd = True
    if cd:
        spec.start = "cd"
        spec.cd = make_cd(bootflags.set_flags(image, spec.flags), tmp, cd_tree)
        return spec
    if device or kind or pool_guid or bootinfo is not None:
        image = set_handover(image, device, kind, pool_guid,
                             BOOTINFO_ADDRESS if bootinfo is not None else 0)
        spec.handover = (device, kind, bootinfo)
    spec.image = image
    return spec


def qemu_options(spec, tmp):
    """QEMU's options for the machine."""
    options = ["-m", spec.memory]
    if spec.start == "disk":
        options += ["-drive", f"file={spec.boot_disk},format=raw,snapshot=on", "-boot", "c"]
    elif spec.start == "cd":
        # The CD's usual place is the second channel's master; after two disks it moves on.
        index = max(len(spec.disks), IDE_CD_INDEX)
        if index >= IDE_DRIVES:
            raise Unsupported("more disks than QEMU's IDE channels hold beside the CD")
        options += ["-drive", f"file={spec.cd},media=cdrom,if=ide,index={index}", "-boot", "d"]
    elif spec.start == "net":
        # iPXE on an e1000 gets an address and the image from QEMU's own DHCP and TFTP
        # servers, or from those beyond the tap device.
        tftp = os.path.join(tmp, "tftp")
        os.makedirs(tftp, exist_ok=True)
        with open(os.path.join(tftp, "boot.pxe"), "wb") as f:
            f.write(spec.image)
        options += ["-boot", "n"]
        if spec.tap:
            options += ["-device", f"e1000,netdev=n0,mac={spec.tap[1]}",
                        "-netdev", f"tap,id=n0,ifname={spec.tap[0]},script=no,downscript=no"]
        else:
            options += ["-device", "e1000,netdev=n0",
                        "-netdev", f"user,id=n0,tftp={tftp},bootfile=boot.pxe"]
    else:
        kernel = os.path.join(tmp, "kernel.boot")
        with open(kernel, "wb") as f:
            f.write(spec.image)
        options += ["-kernel", kernel, "-append", flag_letters(spec.flags)]
        if spec.handover and spec.handover[2] is not None:
            options += bootinfo_record(spec.handover[2], tmp)
    first_disk = 1 if spec.boot_disk else 0
    for n, disk in enumerate(spec.disks, first_disk):
        options += ["-drive", f"file={disk},format=raw,if=ide,index={n},snapshot=on"]
    for n, floppy in enumerate(spec.floppies):
        options += ["-drive", f"file={floppy},format=raw,if=floppy,index={n},snapshot=on"]
    if spec.shared and not spec.floppies and not spec.empty_floppy:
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

    def status(self):
        """None while QEMU runs, else its exit status."""
        return self.proc.poll()

    def running(self):
        return self.status() is None

    def type(self, data):
        self.changed = time.time()
        self.proc.stdin.write(data.encode("latin-1"))
        self.proc.stdin.flush()

    def command(self, line):
        """Runs a monitor command; what it printed."""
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
        return self._until_prompt()

    def _until_prompt(self):
        got = b""
        while not got.endswith(b"(qemu) "):
            chunk = self.hmp.recv(4096)
            if not chunk:
                raise RuntimeError("QEMU monitor closed")
            got += chunk
        return got[:-len(b"(qemu) ")].decode("latin-1")

    def press(self, text):
        """Types the text on the PC keyboard."""
        self.send_keys(key_name(c) for c in text)

    def send_keys(self, names):
        """Presses the keys of these QEMU names on the PC keyboard."""
        self.changed = time.time()
        for name in names:
            self.command(f"sendkey {name} 20")  # QEMU queues the keys in order

    def look(self):
        """Reads the 80x25 text screen, noting it when it changed; false once QEMU has ended."""
        try:
            self.command(f'pmemsave 0xb8000 4000 "{self.screen_path}"')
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
