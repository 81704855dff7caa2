#!/usr/bin/env python3
"""Runs one session test on one target: the hosted loader on the simulated PC with a scripted
keyboard ("hosted"), or a boot image on SeaBIOS under QEMU with TCG ("bare"), and checks what a
user would see.

A session file reads like what it shows:

    # One or more comment lines: what the session shows and why it matters.
    targets: hosted bare                the targets the file runs on (default: hosted)
    run: loader --howto 0x1000          a block: the program and its machine, in the
                                        simulator's options (see below); ${FIXTURES},
                                        ${BUILD}, ${SOURCE} and ${TMP} (a scratch directory)
                                        are replaced by their paths
    targets: hosted                     this block runs on these targets only
    fixture: mke2fs -q ${TMP}/fs.img 4M a shell command run in the build directory before the
                                        start (repeatable)
    qemu: -no-shutdown                  more QEMU options (the bare target only)
    after: grep -q x ${TMP}/log         a shell command run in the build directory once the
                                        machine has stopped, which must succeed (repeatable)
    firmwares: seabios rombios          the bare target's firmwares this block runs on
                                        (default: all)
    network: dhcp-option-force=17,/x    the block runs in a network of its own (tests/net/
                                        netlab.py): the loader in a client namespace whose
                                        interface ${NETIF} names, dnsmasq on the other side with
                                        this line added to its configuration (repeatable; an
                                        empty value adds nothing); bare: the machine's
                                        network card on a tap into that network, where
                                        dnsmasq also serves the --net-boot image by TFTP
    bootp: rp=/x                        the same network with a plain BOOTP server (bootpd) in
                                        place of dnsmasq, these bootptab tags in its entry
    stranger: dhcp-authoritative        in that network, a second dnsmasq that does not know
                                        the client, with these lines (repeatable); its log
                                        follows the first one's for "server:"
    nfs: ${FIXTURES}/nfs-tree           in that network, rpcbind and nfs-ganesha exporting the
                                        directory too (bare: QEMU runs in a namespace whose
                                        loopback, its user network's 10.0.2.2, has them)
    serve: python3 server.py ${READY}   in that network, a server of the test's own too, ready
                                        once it has made the file ${READY}
    exit: 0                             how the run ends: 0 (the default) the machine restarts,
                                        1 a panic (on QEMU a restart too), "running" the
                                        machine still runs once the keys are used up (hosted:
                                        status 3; QEMU is stopped once all is seen), "kernel"
                                        a kernel starts with a well-formed handoff (hosted:
                                        status 0; QEMU: the test kernel's exit status 0x21)
    input:                              the keys typed, one line per Enter, up to "expect:";
    set a=1                             a line "@wait N" holds the keyboard idle N seconds,
    @wait 5                             "@key 0x15" types keys by their codes, "@key up" by
    @key 0x1b 0x5b 0x44                 their names when they have no character (several at
    @type echo a                        once), "@type TEXT" the text without Enter,
    @keyboard show console              "@keyboard TEXT" the line on the PC keyboard,
    @sendkey left shift-x ret           "@sendkey" keys by QEMU's names there (bare only)
    expect:                             lines that must appear in the output, in this order
    Consoles: internal video/keyboard   (trailing spaces ignored; other lines may come between)
    ~ ^BIOS \\d+kB                       "~ " starts a regular expression for one line
    ! Parse error!                      "! " a text no output line may contain
    @count 2 DHCPDISCOVER               "@count N TEXT": exactly N lines contain TEXT
    = some line                         "= " a line that must come right after the previous match
    =                                   ("=" alone: an empty line there; "= ~ " a regular
                                        expression for it)
    @screen ~ ^no boot partition$       the 80x25 text screen showed such a line (the bare
                                        target only; screen checks in order among themselves)
    [bare] Consoles: serial port        a line of one target only, where the machines differ
    [hosted seabios] = BIOS 639kB/...   a line of the targets and bare firmwares named
    server:                             lines that must appear in the server's log, in order
    ~ DHCPREQUEST                       (as under "expect:"; "! " a text it may not contain)

A line matches as it was sent or as a person sees it: "abc\b \bd" (the line editor's rub-out)
matches "abd" too, and a tab shows as the spaces to the next column of eight. Several "run:" blocks may follow one another, each with its own keys.

The hosted target runs build/PROGRAM with the options and the keys as its --input; the keys
are typed when the loader waits for them, "@wait" on the virtual clock. The bare target boots
build/PROGRAM.boot (a name with a dot: that file) by Multiboot (qemu -kernel), reads the
serial line and, where the block checks it or types on it, the screen; it types each line or
key on the serial line (or the PC keyboard) once the machine has been quiet for a moment, and
"@wait" waits in real time. The simulator's options become QEMU's:

    --howto N             the boot flags, as the letters of the command line (-h -D ...)
    --memory SIZE         -m SIZE
    --disk FILE           an IDE hard disk, writes dropped; --floppy FILE a floppy drive
    --bootdev N, --kind N, --pool-guid N|FILE, --bootinfo DRIVE
                          the argument block's words, set in a copy of the image (a Multiboot
                          start hands them over as they stand), and a bootinfo record placed
                          in memory; without --bootdev, --kind or a CD, the
                          words our disk stage hands over from the first --disk with a boot
                          partition, as the simulated PC takes them
    --video-out /dev/null nothing: the serial line is all that is read
    --e820-20             nothing: SeaBIOS gives the short entries
    --idle-limit N        nothing: the runner stops a machine that runs on ("exit: running")

and the bare target alone takes --cd (a CD made at test time holding the image, --howto its
default flags), --cd-tree DIR (the same CD with the files of DIR beside the image) and
--boot-disk FILE (the PC starts from that hard disk; the program then
names what the disk starts) and --net-boot (the PC starts from the network: iPXE on an e1000
fetches the program's .pxe image from QEMU's own DHCP and TFTP servers; SeaBIOS only). A block
that runs on
both targets runs on QEMU as on the simulated PC: with the serial flag when its flags name no
serial console (the serial line is what is read) and without QEMU's empty floppy drive A:.

--firmware chooses the bare target's firmware: SeaBIOS (the default), the Bochs BIOS under
QEMU ("rombios") or Bochs itself ("bochs"). The last two have no Multiboot loader, so the image
starts from a CD there (the CD's start adds its own lines: "bc_add(224)", "BIOS CD is cd0",
and cd0 is the current device), and a block that hands over the argument block's words is
skipped; on Bochs, so is a block that reads the screen, types on the PC keyboard or chooses a
QEMU machine. A file none of whose blocks runs ends with status 77.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

import bochs_pc
import qemu_pc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
import netlab  # noqa: E402

TARGETS = ("hosted", "bare")
# The firmwares of the bare target: QEMU with SeaBIOS (its own Multiboot loader starts the
# image), QEMU with the Bochs BIOS, and Bochs itself; the last two start the image from a CD.
# The Bochs BIOS under QEMU needs a processor without the local APIC and no network card, or
# its disk probe hangs.
BARE_TIMEOUT = 40  # seconds a block may take on QEMU
FIRMWARES = {
    "seabios": {"name": "seabios", "emulator": "qemu", "multiboot": True, "qemu": [],
                "timeout": BARE_TIMEOUT},
    "rombios": {"name": "rombios", "emulator": "qemu", "multiboot": False,
                "qemu": ["-bios", bochs_pc.ROMBIOS, "-cpu", "qemu32,-apic", "-nic", "none"],
                "timeout": BARE_TIMEOUT},
    # Bochs interprets every instruction: its disk reads come a few times slower.
    "bochs": {"name": "bochs", "emulator": "bochs", "multiboot": False, "qemu": None,
              "timeout": 4 * BARE_TIMEOUT},
}
SKIPPED = 77  # ctest's SKIP_RETURN_CODE: no block of the file runs on this firmware
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
HOSTED_TIMEOUT = 100
HOSTED_STILL_RUNNING = 3  # the simulator's status when the keys ran out while the loader waited
# On QEMU a key is typed once the machine has been quiet this long (seconds): nothing new on
# the serial line or the screen. The first key for the PC keyboard waits longer, for the
# loader to take over the screen from the firmware.
QUIET = 0.3
FIRST_KEYBOARD_QUIET = 1.5
SCREEN_POLL = 0.25
FATAL = "monitor: exception"
# The test kernels (tests/kernel) end QEMU through isa-debug-exit: (0x10 << 1) | 1 when the
# handoff they decoded is well formed.
TEST_KERNEL_WELL_FORMED = 0x21
TAB_WIDTH = 8


def parse_targets(path, value):
    targets = value.split()
    if not targets or any(t not in TARGETS for t in targets):
        raise SystemExit(f"{path}: targets are {' and '.join(TARGETS)}: {value!r}")
    return targets


def parse(path):
    """The file's targets and its blocks. Input lines are typed as they stand (blank ones too);
    elsewhere '#' and blank lines are comments."""
    targets = ["hosted"]
    blocks = []
    cur = None
    section = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("run:"):
                cur = {"run": line[4:].strip(), "targets": None, "exit": "0", "fixture": [],
                       "qemu": [], "after": [], "firmwares": list(FIRMWARES), "input": [],
                       "expect": [], "network": None, "bootp": None, "stranger": None,
                       "nfs": None, "serve": None, "server": []}
                blocks.append(cur)
                section = None
            elif line in ("expect:", "server:") and cur is not None:
                section = line[:-1]
            elif section == "input":
                cur["input"].append(line)
            elif line.startswith("#") or not line.strip():
                continue
            elif section != "expect" and line.startswith("targets:"):
                value = parse_targets(path, line[8:])
                if cur is None:
                    targets = value
                elif any(t not in targets for t in value):
                    raise SystemExit(f"{path}: a block's targets must be among the file's")
                else:
                    cur["targets"] = value
            elif cur is None:
                raise SystemExit(f"{path}: text before the first 'run:' line: {line!r}")
            elif section != "expect" and line.startswith("exit:"):
                cur["exit"] = line[5:].strip()
            elif section != "expect" and line.startswith("fixture:"):
                cur["fixture"].append(line[8:].strip())
            elif section != "expect" and line.startswith("firmwares:"):
                cur["firmwares"] = line[10:].split()
                if not cur["firmwares"] or any(f not in FIRMWARES for f in cur["firmwares"]):
                    raise SystemExit(f"{path}: firmwares are {', '.join(FIRMWARES)}: {line!r}")
            elif section != "expect" and line.startswith("qemu:"):
                cur["qemu"] += shlex.split(line[5:])
            elif section != "expect" and line.startswith("after:"):
                cur["after"].append(line[6:].strip())
            elif section is None and line.startswith("bootp:"):
                cur["bootp"] = line[6:].strip()
            elif section is None and line.startswith(("nfs:", "serve:")):
                key, value = line.split(":", 1)
                cur[key] = value.strip()
                cur["network"] = cur["network"] or []
            elif section is None and line.startswith("stranger:"):
                cur["stranger"] = (cur["stranger"] or []) + [line[9:].strip()]
            elif section is None and line.startswith("network:"):
                cur["network"] = (cur["network"] or []) + (
                    [line[8:].strip()] if line[8:].strip() else [])
            elif line == "input:":
                section = "input"
            elif section in ("expect", "server"):
                cur[section].append(line)
            else:
                raise SystemExit(f"{path}: unexpected line {line!r}")
    for b in blocks:
        b["targets"] = b["targets"] or targets
    return targets, blocks


def for_target(expect, target, firmware):
    """The expected lines of one target on one firmware: a line marked with targets or
    firmwares ("[bare] ", "[hosted seabios] ") only there, without its mark."""
    lines = []
    for want in expect:
        m = re.match(r"\[([\w ]+)\] (.*)$", want)
        marks = m.group(1).split() if m else []
        if marks and all(w in TARGETS or w in FIRMWARES for w in marks):
            if target in marks or (target == "bare" and firmware in marks):
                lines.append(m.group(2))
        else:
            lines.append(want)
    return lines


def seen(line):
    """A line as a terminal shows it: backspaces step back and the next character overwrites,
    a tab moves on to the next column of eight, bells make no mark."""
    cells = []
    col = 0
    for ch in line:
        if ch == "\b":
            col = max(col - 1, 0)
        elif ch == "\t":
            stop = (col // TAB_WIDTH + 1) * TAB_WIDTH
            cells += [" "] * (stop - len(cells))
            col = stop
        elif ch != "\a":
            cells[col:col + 1] = [ch]
            col += 1
    return "".join(cells).rstrip()


class Line(str):
    """An output line that also equals the text a person sees of it."""

    def __new__(cls, raw):
        line = super().__new__(cls, raw.rstrip())
        line.seen = seen(raw)
        return line

    def __eq__(self, other):
        return str.__eq__(self, other) or self.seen == other

    __hash__ = str.__hash__


def output_lines(output):
    return [Line(l) for l in output.replace("\r\n", "\n").replace("\r", "\n").split("\n")]


def screen_matcher(want):
    if want.startswith("~ "):
        rx = re.compile(want[2:])
        return lambda row: rx.search(row) is not None
    return lambda row: row == want.rstrip()


def check(output, expect, screens=()):
    """What the output and the screens shown (lists of rows, in the order they were seen) fail
    of the expected lines. The screen checks come in order too: each is met by the screen that
    met the one before or by a later one."""
    lines = output_lines(output)
    pos = 0
    last = -1
    screen = 0
    failures = []
    in_order = True  # the lines in order stop at the first one missing
    for want in expect:
        if want.startswith("@screen "):
            match = screen_matcher(want[8:])
            found = [i for i in range(screen, len(screens)) if any(map(match, screens[i]))]
            if found:
                screen = found[0]
            else:
                shown = "\n".join(screens[-1]) if screens else "<no screen read>"
                failures.append(f"screen never showed {want[8:]!r} (in order); the last "
                                f"screen read:\n{shown}")
            continue
        m = re.match(r"@count (\d+) (.*)$", want)
        if m:
            count = sum(1 for l in lines if m.group(2) in l or m.group(2) in l.seen)
            if count != int(m.group(1)):
                failures.append(f"{m.group(2)!r} appears in {count} lines, not {m.group(1)}")
            continue
        if want.startswith("! "):
            text = want[2:]
            for l in lines:
                if text in l or text in l.seen:
                    failures.append(f"forbidden text {text!r} appears in: {l!r}")
            continue
        if not in_order:
            continue
        if want == "=" or want.startswith("= "):
            target = want[2:].rstrip()
            if target.startswith("~ "):
                rx = re.compile(target[2:])
                right = lambda l: rx.search(l) is not None or rx.search(l.seen) is not None
            else:
                right = lambda l: l == target
            if last + 1 < len(lines) and right(lines[last + 1]):
                last += 1
                pos = last + 1
            else:
                got = lines[last + 1] if last + 1 < len(lines) else "<end of output>"
                failures.append(f"expected next line {target!r}, got {got!r}")
                in_order = False
            continue
        if want.startswith("~ "):
            rx = re.compile(want[2:])
            match = lambda l: rx.search(l) is not None or rx.search(l.seen) is not None
        else:
            target = want.rstrip()
            match = lambda l, t=target: l == t
        for i in range(pos, len(lines)):
            if match(lines[i]):
                last = i
                pos = i + 1
                break
        else:
            failures.append(f"missing (in order): {want!r}")
            in_order = False
    return failures


def substitute(text, paths):
    for name, value in paths.items():
        text = text.replace("${" + name + "}", value)
    return text


def run_commands(block, paths, kind):
    """The block's fixture or after commands; a failure and what it printed, for the first that
    fails."""
    for command in block[kind]:
        command = substitute(command, paths)
        made = subprocess.run(command, shell=True, capture_output=True, cwd=paths["BUILD"])
        if made.returncode != 0:
            return [f"{kind} failed: {command}"], made.stdout.decode() + made.stderr.decode()
    return [], ""


def hosted_keys(lines):
    """The key script of the simulator's --input, which has one keyboard and a key a line."""
    script = []
    for line in lines:
        if line.startswith("@sendkey "):
            raise SystemExit("keys by QEMU's names are typed on the bare target only")
        if line.startswith("@keyboard "):
            script.append(line[10:])
        elif line.startswith("@key "):
            script += ["@key " + key for key in line[5:].split()]
        else:
            script.append(line)
    return "".join(line + "\n" for line in script)


def run_hosted(block, paths, expect):
    if block["network"] is None and block["bootp"] is None:
        return run_hosted_in(block, paths, expect, lambda argv: argv)
    server = "dnsmasq" if block["bootp"] is None else "bootpd"
    with netlab.Lab(paths["TMP"]) as lab:
        if block["bootp"] is None:
            lab.start_dnsmasq([substitute(l, paths) for l in block["network"]])
        else:
            lab.start_bootpd(block["bootp"])
        if block["stranger"]:
            lab.start_dnsmasq([substitute(l, paths) for l in block["stranger"]],
                              name="stranger", knows_client=False)
        if block["nfs"]:
            lab.start_nfs(substitute(block["nfs"], paths))
        if block["serve"]:
            lab.start_serving(shlex.split(substitute(block["serve"], paths)))
        paths = dict(paths, NETIF=lab.client_if)
        failures, out, err = run_hosted_in(block, paths, expect, lab.in_client)
        log = lab.server_log(server)
        if block["stranger"]:
            server += " and the stranger"
            log += lab.server_log("stranger")
    seen = check(log, block["server"])
    if seen:
        failures += [f"{server}'s log: " + f for f in seen]
        err += f"--- {server}'s log:\n" + log
    return failures, out, err


def run_hosted_in(block, paths, expect, place):
    """Runs the block's program where `place` (a function of the command's words) puts it."""
    if any(w.startswith("@screen ") for w in expect):
        raise SystemExit("screen checks run on the bare target only")
    words = shlex.split(substitute(block["run"], paths))
    words[0] = os.path.join(paths["BUILD"], words[0])
    keys = os.path.join(paths["TMP"], "session.keys")
    with open(keys, "w", encoding="utf-8") as f:
        f.write(hosted_keys(block["input"]))
    try:
        proc = subprocess.run(place(words + ["--input", keys]), capture_output=True,
                              timeout=HOSTED_TIMEOUT)
        out, err, status = proc.stdout, proc.stderr, proc.returncode
    except subprocess.TimeoutExpired as e:
        out, err = e.stdout or b"", e.stderr or b""
        status = f"none (killed after {HOSTED_TIMEOUT} s)"
    out = out.decode("latin-1")
    failures = check(out, expect)
    wanted = {"running": HOSTED_STILL_RUNNING, "kernel": 0}.get(block["exit"])
    if wanted is None:
        wanted = int(block["exit"], 0)
    if status != wanted:
        failures.append(f"exit status {status}, expected {wanted}")
    return failures, out, err.decode("latin-1")


def complete_lines(text):
    """The output up to its last line end: what has surely been printed whole."""
    cut = max(text.rfind("\n"), text.rfind("\r"))
    return text[:cut + 1]


def serial_input(item):
    """What an input line sends on the serial line."""
    if item.startswith("@key "):
        return qemu_pc.serial_bytes(item[5:].split())
    if item.startswith("@type "):
        return item[6:]
    if item.startswith("@") and not item.startswith("@@"):
        raise ValueError(f"{item}: not a key directive")
    return item[item.startswith("@@"):] + "\r"


class BareRun:
    """One block on QEMU: types the keys as the machine falls quiet, and knows when to stop."""

    def __init__(self, machine, expect, watch_screen, deadline):
        self.machine = machine
        self.watch_screen = watch_screen
        self.deadline = deadline
        self.fatal_expected = any(FATAL in w for w in expect)
        self.looked = 0

    def stopped(self):
        """QEMU ended, the time ran out, or the monitor reported an unexpected exception."""
        m = self.machine
        if self.watch_screen and m.running() and time.time() - self.looked >= SCREEN_POLL:
            m.look()
            self.looked = time.time()
        return (not m.running() or time.time() > self.deadline or
                (not self.fatal_expected and FATAL in m.text()))

    def wait(self, ready):
        while not self.stopped():
            if ready():
                return True
            time.sleep(0.05)
        return False

    def quiet(self, seconds):
        return time.time() - self.machine.changed >= seconds

    def type(self, item, first):
        """Types one line or key when the machine is ready for it; false once it has stopped."""
        m = self.machine
        try:
            if item.startswith(("@keyboard ", "@sendkey ")):
                if not self.wait(lambda: self.quiet(FIRST_KEYBOARD_QUIET if first else QUIET)):
                    return False
                if item.startswith("@keyboard "):
                    m.press(item[10:] + "\r")
                else:
                    m.send_keys(item[9:].split())
            elif item.startswith("@wait "):
                end = time.time() + float(item[6:])
                self.wait(lambda: time.time() >= end)
            else:
                data = serial_input(item)
                if not self.wait(lambda: (m.text() or not first) and self.quiet(QUIET)):
                    return False
                m.type(data)
        except (OSError, RuntimeError):
            return False  # QEMU ended meanwhile
        return True


def start_machine(block, paths, shared, firmware, watch_screen, place, tap):
    """The machine of a block on the firmware, run where `place` (a function of the command's
    words) puts it, its network card on `tap` (device, hardware address) when given;
    Unsupported when the firmware cannot run it."""
    words = shlex.split(substitute(block["run"], paths))
    qemu = [substitute(o, paths) for o in block["qemu"]]
    try:
        spec = qemu_pc.describe(words, paths["BUILD"], paths["TMP"], shared,
                                firmware["multiboot"])
        for item in block["input"]:
            if not item.startswith(("@keyboard ", "@sendkey ", "@wait ")):
                serial_input(item)
    except ValueError as e:
        raise SystemExit(f"{block['run']}: {e}")
    if spec.start == "net" and firmware["name"] != "seabios":
        raise qemu_pc.Unsupported("a network start needs iPXE, which QEMU gives SeaBIOS")
    spec.tap = tap
    if firmware["emulator"] == "bochs":
        if qemu:
            raise qemu_pc.Unsupported("the block chooses a QEMU machine")
        if watch_screen:
            raise qemu_pc.Unsupported("the runner reads no screen and types on no keyboard "
                                      "of Bochs")
        return bochs_pc.Machine(spec, paths["TMP"], paths["BUILD"])
    if qemu and firmware["qemu"]:
        raise qemu_pc.Unsupported("the block chooses its own QEMU machine")
    options = qemu_pc.qemu_options(spec, paths["TMP"]) + firmware["qemu"] + qemu
    return qemu_pc.Machine(options, paths["TMP"], paths["BUILD"], place)


def run_bare(block, paths, expect, shared, firmware):
    if firmware["name"] not in block.get("firmwares", FIRMWARES):
        raise qemu_pc.Unsupported("the block runs on " + " and ".join(block["firmwares"]))
    if block.get("network") and firmware["name"] == "seabios":
        # The machine's network card on a tap into the test's network, where dnsmasq also
        # serves the network image by TFTP.
        with netlab.Lab(paths["TMP"], tap=True) as lab:
            tftp = os.path.join(paths["TMP"], "tftp")
            os.makedirs(tftp, exist_ok=True)
            lab.start_dnsmasq([substitute(l, paths) for l in block["network"]] +
                              ["enable-tftp", f"tftp-root={tftp}", "dhcp-boot=boot.pxe"])
            if block["nfs"]:
                lab.start_nfs(substitute(block["nfs"], paths))
            return run_bare_in(block, paths, expect, shared, firmware, lab.in_client,
                               (lab.tap, lab.client_mac))
    if block.get("nfs") and firmware["name"] == "seabios":
        # QEMU's user network reaches its host at 10.0.2.2: here, the loopback of a namespace
        # of the test's own with the NFS servers.
        with netlab.Lab(paths["TMP"]) as lab:
            lab.start_nfs(substitute(block["nfs"], paths))
            return run_bare_in(block, paths, expect, shared, firmware, lab.in_server)
    return run_bare_in(block, paths, expect, shared, firmware, lambda argv: argv)


def run_bare_in(block, paths, expect, shared, firmware, place, tap=None):
    """Runs the block on the firmware where `place` (a function of the command's words) puts
    the emulator, its network card on `tap` (device, hardware address) when given."""
    watch_screen = any(w.startswith("@screen ") for w in expect) or any(
        l.startswith(("@keyboard ", "@sendkey ")) for l in block["input"])
    machine = start_machine(block, paths, shared, firmware, watch_screen, place, tap)
    run = BareRun(machine, expect, watch_screen, time.time() + firmware["timeout"])
    try:
        for n, item in enumerate(block["input"]):
            if not run.type(item, n == 0):
                break
        if block["exit"] == "running":
            # Until what is expected has come and the machine has fallen quiet.
            shown = [w for w in expect if not w.startswith("! ")]
            run.wait(lambda: run.quiet(QUIET) and not check(
                complete_lines(machine.text()), shown, machine.screens))
        else:
            run.wait(lambda: False)
        if watch_screen and machine.running():
            machine.look()
    finally:
        status = machine.status()
        err = machine.stop()
    out = machine.text()
    failures = check(out, expect, machine.screens)
    if FATAL in out and not run.fatal_expected:
        failures.append("the monitor reported an exception")
    if block["exit"] == "running":
        if status is not None:
            failures.append(f"the emulator ended with status {status}; the machine should "
                            "still run")
    elif status is None:
        failures.append("the emulator did not exit")
    elif block["exit"] == "kernel":
        if status != TEST_KERNEL_WELL_FORMED:
            failures.append(f"the emulator's exit status {status}, expected "
                            f"{TEST_KERNEL_WELL_FORMED:#x} (the test kernel found a well-formed "
                            "handoff)")
    elif status != 0:
        failures.append(f"the emulator's exit status {status}, expected 0 (the machine "
                        "restarts)")
    return failures, out, err


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--target", choices=TARGETS, default="hosted")
    ap.add_argument("--firmware", choices=FIRMWARES, default="seabios",
                    help="the bare target's firmware (default: seabios)")
    ap.add_argument("session")
    args = ap.parse_args()
    targets, blocks = parse(args.session)
    if args.target not in targets:
        raise SystemExit(f"{args.session}: does not run on the {args.target} target")
    ok = True
    ran = 0
    for n, b in enumerate(blocks, 1):
        if args.target not in b["targets"]:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            paths = {"BUILD": args.build, "FIXTURES": args.fixtures, "SOURCE": SOURCE,
                     "TMP": tmp}
            expect = for_target(b["expect"], args.target, args.firmware)
            failures, out = run_commands(b, paths, "fixture")
            err = ""
            if failures:
                pass
            elif args.target == "hosted":
                failures, out, err = run_hosted(b, paths, expect)
            else:
                try:
                    failures, out, err = run_bare(b, paths, expect, "hosted" in b["targets"],
                                                  FIRMWARES[args.firmware])
                except qemu_pc.Unsupported as e:
                    print(f"--- run {n}: {b['run']}: skipped on {args.firmware}: {e}")
                    continue
            if not failures:
                failures, err = run_commands(b, paths, "after")
        ran += 1
        if failures:
            ok = False
            print(f"--- run {n}: {b['run']}")
            for f in failures:
                print("FAIL:", f)
            print("--- output:")
            print(out)
            if err:
                print("--- stderr:")
                print(err)
    if not ran:
        return SKIPPED
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
