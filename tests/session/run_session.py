#!/usr/bin/env python3
"""Runs one session test: the hosted loader with a scripted keyboard, its console checked.

A session file reads like what it shows:

    # One or more comment lines: what the session shows and why it matters.
    run: loader --howto 0x1000          program (loader or poolboot) and simulator options;
                                        ${FIXTURES} and ${BUILD} are replaced by their paths
    exit: 0                             expected exit status (default: that of a reboot, 0; 1 a
                                        panic; 3 the keys ran out while the loader waited for more)
    input:                              the keys typed, one line per Enter, up to "expect:";
    set a=1                             a line "@wait N" holds the keyboard idle N seconds,
    @wait 5                             "@key 0x15" types one key by its code, "@key up"
    @type echo a                        one without a character by its name, "@type TEXT"
                                        the text without Enter
    expect:                             lines that must appear in the output, in this order
    Consoles: internal video/keyboard   (trailing spaces ignored; other lines may come between)
    ~ ^BIOS \\d+kB                       "~ " starts a regular expression for one line
    ! Parse error!                      "! " a text no output line may contain
    = some line                         "= " a line that must come right after the previous match
    =                                   ("=" alone: an empty line there)

A line matches as it was sent or as a person sees it: "abc\b \bd" (the line editor's rub-out)
matches "abd" too.

Several "run:" blocks may follow one another, each with its own exit, input and expect.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile


def parse(path):
    """Input lines are typed as they stand (blank ones too); elsewhere '#' and blank lines are
    comments."""
    blocks = []
    cur = None
    section = None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("run:"):
                cur = {"run": line[4:].strip(), "exit": 0, "input": [], "expect": []}
                blocks.append(cur)
                section = None
            elif line == "expect:" and cur is not None:
                section = "expect"
            elif section == "input":
                cur["input"].append(line)
            elif line.startswith("#") or not line.strip():
                continue
            elif cur is None:
                raise SystemExit(f"{path}: text before the first 'run:' line: {line!r}")
            elif line.startswith("exit:"):
                cur["exit"] = int(line[5:].strip(), 0)
            elif line == "input:":
                section = "input"
            elif section == "expect":
                cur["expect"].append(line)
            else:
                raise SystemExit(f"{path}: unexpected line {line!r}")
    return blocks


def seen(line):
    """A line as a terminal shows it: backspaces step back and the next character overwrites,
    bells make no mark."""
    cells = []
    col = 0
    for ch in line:
        if ch == "\b":
            col = max(col - 1, 0)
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


def check(output, expect):
    lines = [Line(l) for l in output.replace("\r\n", "\n").replace("\r", "\n").split("\n")]
    pos = 0
    last = -1
    failures = []
    for want in expect:
        if want.startswith("! "):
            text = want[2:]
            for l in lines:
                if text in l or text in l.seen:
                    failures.append(f"forbidden text {text!r} appears in: {l!r}")
            continue
        if want == "=" or want.startswith("= "):
            target = want[2:].rstrip()
            if last + 1 < len(lines) and lines[last + 1] == target:
                last += 1
                pos = last + 1
            else:
                got = lines[last + 1] if last + 1 < len(lines) else "<end of output>"
                failures.append(f"expected next line {target!r}, got {got!r}")
                break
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
            break
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("session")
    args = ap.parse_args()
    blocks = parse(args.session)
    ok = True
    for n, b in enumerate(blocks, 1):
        cmd = b["run"].replace("${FIXTURES}", args.fixtures).replace("${BUILD}", args.build)
        words = shlex.split(cmd)
        words[0] = os.path.join(args.build, words[0])
        with tempfile.NamedTemporaryFile("w", suffix=".keys", delete=False) as keys:
            keys.write("".join(l + "\n" for l in b["input"]))
        try:
            proc = subprocess.run(words + ["--input", keys.name], capture_output=True,
                                  timeout=100)
            out, err, status = proc.stdout, proc.stderr, proc.returncode
        except subprocess.TimeoutExpired as e:
            out, err, status = e.stdout or b"", e.stderr or b"", "none (killed after 100 s)"
        finally:
            os.unlink(keys.name)
        out = out.decode("latin-1")
        err = err.decode("latin-1")
        failures = check(out, b["expect"])
        if status != b["exit"]:
            failures.append(f"exit status {status}, expected {b['exit']}")
        if failures:
            ok = False
            print(f"--- run {n}: {cmd}")
            for f in failures:
                print("FAIL:", f)
            print("--- output:")
            print(out)
            if err:
                print("--- stderr:")
                print(err)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
