#!/usr/bin/env python3
"""Captures the replies of a real nfs-ganesha to the calls the loader makes (port mapper, MNT,
LOOKUP, READLINK, READ, READDIR), each datagram whole in OUTDIR/NAME.reply, for the fuzz
targets' seeds. The server runs in a network lab exporting TREE, which must hold boot/kernel/kernel,
boot/link (a symbolic link) and boot/many (a directory of many entries).

    nfs_capture.py TREE OUTDIR
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netlab  # noqa: E402
import oncrpc  # noqa: E402
from oncrpc import MOUNT, NFS, hyper, opaque, words  # noqa: E402


def handle_of(result):
    """The handle at the start of a MNT or LOOKUP result past its status."""
    length = struct.unpack(">I", result[4:8])[0]
    return result[8:8 + length]


def capture(server, tree, out):
    c = oncrpc.Client(server)
    root = handle_of(c.call("mount", MOUNT, 3, 1, opaque(tree)))
    c.call("mount-missing", MOUNT, 3, 1, opaque(tree + "/none"))

    def lookup(name, directory, what):
        return handle_of(c.call(name, NFS, 3, 3, opaque(directory) + opaque(what)))
    boot = lookup("lookup-dir", root, "boot")
    lookup("lookup-missing", boot, "missing")
    link = lookup("lookup-link", boot, "link")
    c.call("readlink", NFS, 3, 5, opaque(link))
    kernel = lookup("lookup-file", lookup(None, boot, "kernel"), "kernel")
    c.call("read", NFS, 3, 6, opaque(kernel) + hyper(0) + words(1024))
    size = os.path.getsize(os.path.join(tree, "boot/kernel/kernel"))
    c.call("read-end", NFS, 3, 6, opaque(kernel) + hyper(size - 100) + words(1024))
    c.call("read-stale", NFS, 3, 6, opaque(b"\0" * len(kernel)) + hyper(0) + words(1024))
    many = lookup(None, boot, "many")
    first = c.call("readdir", NFS, 3, 16, opaque(many) + hyper(0) + b"\0" * 8 + words(1024))
    # The last cookie of the first reply continues the listing.
    verifier = first[92:100]
    position, cookie = 100, 0
    while struct.unpack(">I", first[position:position + 4])[0] == 1:
        length = struct.unpack(">I", first[position + 12:position + 16])[0]
        position += 16 + length + (-length % 4)
        cookie = struct.unpack(">Q", first[position:position + 8])[0]
        position += 8
    c.call("readdir-next", NFS, 3, 16, opaque(many) + hyper(cookie) + verifier + words(1024))
    os.makedirs(out, exist_ok=True)
    for name, reply in c.replies.items():
        with open(os.path.join(out, name + ".reply"), "wb") as f:
            f.write(reply)


def main():
    if sys.argv[1] == "--client":
        capture(*sys.argv[2:5])
        return 0
    tree, out = (os.path.abspath(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as tmp, netlab.Lab(tmp) as lab:
        lab.start_nfs(tree)
        return subprocess.run(lab.in_client([sys.executable, os.path.abspath(__file__),
                                             "--client", lab.server_address, tree, out])).returncode


if __name__ == "__main__":
    sys.exit(main())
