#!/usr/bin/env python3
"""A port mapper, MOUNT and NFS version 3 server over UDP that answers the loader's calls on a
tiny tree (/boot/file, 60 lines of text, 3000 bytes; /boot/dir, 10 entries), well or in one of the hostile ways of
MODE. It runs until killed; READY is created once it listens.

    hostile_nfs.py MODE READY

Modes: good; xid (each reply comes after copies with another transaction id, as a call, and
from another port); short-read (READ replies cut to 60 bytes); lying-read (a READ reply
announces more data than it carries); big-read (more data than was asked for); lying-handle (a
LOOKUP handle longer than the reply); lying-name (a READDIR name longer than the reply);
endless (READDIR never reaches the end); reject (NFS calls denied with reason 0); unregistered
(the port mapper knows no NFS); verifier (replies carry a verifier); once (the port mapper
answers one question per program and is silent after).
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from oncrpc import MOUNT, NFS, PMAP, hyper, opaque, words  # noqa: E402

MOUNT_PORT, NFS_PORT = 20048, 2049
FILE_DATA = b"".join(b"line %2d of the file /boot/file, 3000 bytes long  \n" % i for i in range(60))
# handle: (type, size, {name: handle})
TREE = {
    b"root-fh": (2, 4096, {b"boot": b"boot-fh"}),
    b"boot-fh": (2, 4096, {b"file": b"file-fh", b"dir": b"dir-fh"}),
    b"file-fh": (1, len(FILE_DATA), {}),
    b"dir-fh": (2, 4096, {}),
}


def attributes(handle):
    kind, size, _ = TREE[handle]
    return words(1, kind, 0o755 if kind == 2 else 0o644, 1, 0, 0) + hyper(size) + b"\0" * 56


class Call:
    def __init__(self, data):
        self.xid, _, _, self.program, self.version, self.procedure = struct.unpack(">6I", data[:24])
        position = 24
        for _ in range(2):  # credential, verifier
            length = struct.unpack(">I", data[position + 4:position + 8])[0]
            position += 8 + length + (-length % 4)
        self.args = data[position:]

    def word(self, at):
        return struct.unpack(">I", self.args[at:at + 4])[0]

    def opaque(self, at):
        length = self.word(at)
        return self.args[at + 4:at + 4 + length], at + 4 + length + (-length % 4)


def header(mode, xid):
    if mode == "verifier":
        return words(xid, 1, 0, 1, 400) + b"v" * 400 + words(0)
    return words(xid, 1, 0, 0, 0, 0)


ASKED = set()


def answer(mode, call):
    """The reply to one call, or None."""
    if call.program == PMAP:
        program = call.word(0)
        if mode == "once" and program in ASKED:
            return None
        ASKED.add(program)
        if program == MOUNT:
            return header(mode, call.xid) + words(MOUNT_PORT)
        return header(mode, call.xid) + words(0 if mode == "unregistered" else NFS_PORT)
    if call.program == MOUNT:
        return header(mode, call.xid) + words(0) + opaque(b"root-fh") + words(1, 1)
    if mode == "reject":
        return words(call.xid, 1, 1, 0, 3, 3)
    handle, at = call.opaque(0)
    if handle not in TREE:
        return header(mode, call.xid) + words(70, 0)
    if call.procedure == 3:  # LOOKUP
        name, _ = call.opaque(at)
        found = TREE[handle][2].get(name)
        if found is None:
            return header(mode, call.xid) + words(2, 0)
        if mode == "lying-handle":
            return header(mode, call.xid) + words(0, 1000) + found
        return header(mode, call.xid) + words(0) + opaque(found) + attributes(found) + words(0)
    if call.procedure == 6:  # READ
        offset = struct.unpack(">Q", call.args[at:at + 8])[0]
        count = call.word(at + 8)
        data = FILE_DATA[offset:offset + count]
        if mode == "big-read":
            data = FILE_DATA[offset:offset + count + 4]
        eof = offset + len(data) >= len(FILE_DATA)
        body = words(0) + attributes(handle) + words(len(data), eof)
        if mode == "lying-read":
            reply = body + words(len(data) + 512) + data
        else:
            reply = body + opaque(data)
        if mode == "short-read":
            reply = reply[:60]
        return header(mode, call.xid) + reply
    if call.procedure == 16:  # READDIR
        cookie = struct.unpack(">Q", call.args[at:at + 8])[0]
        reply = words(0) + attributes(handle) + b"verifier"
        for n in range(cookie, cookie + 3):
            if n >= 10 and mode != "endless":
                break
            name = b"entry-%d" % n
            if mode == "lying-name":
                reply += words(1) + hyper(n) + words(5000) + name
                return header(mode, call.xid) + reply
            reply += words(1) + hyper(n + 100) + opaque(name) + hyper(n + 1)
        end = cookie + 3 >= 10 and mode != "endless"
        return header(mode, call.xid) + reply + words(0, end)
    return header(mode, call.xid) + words(10004, 0)


def main():
    mode, ready = sys.argv[1:3]
    sockets = {}
    for port in (111, MOUNT_PORT, NFS_PORT):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("0.0.0.0", port))
        sockets[s.fileno()] = s
    stray = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    open(ready, "w").close()
    import select
    while True:
        readable, _, _ = select.select(list(sockets.values()), [], [])
        for s in readable:
            data, peer = s.recvfrom(65536)
            reply = answer(mode, Call(data))
            if reply is None:
                continue
            if mode == "xid":
                s.sendto(struct.pack(">I", (struct.unpack(">I", reply[:4])[0] + 1) & 0xFFFFFFFF)
                         + reply[4:], peer)
                s.sendto(reply[:4] + words(0) + reply[8:], peer)
                stray.sendto(reply, peer)
            s.sendto(reply, peer)


if __name__ == "__main__":
    main()
