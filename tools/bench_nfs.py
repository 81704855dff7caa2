#!/usr/bin/env python3
"""The NFS benchmark of tools/bench-nfs.sh: a 20 MB ELF kernel (the test kernel linked with 20 MB
of data) exported by nfs-ganesha, loaded by the hosted loader (`load`, timed as the run less a
run that loads nothing) and read by nfs-cat, each the best of three.

    bench_nfs.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tests/net"))
import netlab  # noqa: E402

SIZE = 20 << 20
RUNS = 3


def make_kernel(tmp, path):
    src = os.path.join(TOP, "tests/fixtures/elf")
    with open(os.path.join(tmp, "blob.c"), "w") as f:
        f.write(f"const unsigned char blob[{SIZE}] = {{1, 2, 3}};\n")
    flags = ["-m32", "-ffreestanding", "-fno-pic", "-O1", "-fno-asynchronous-unwind-tables",
             "-I", src, "-c"]
    subprocess.run(["gcc", *flags, os.path.join(src, "kernel.c"), "-o", f"{tmp}/kernel.o"],
                   check=True)
    subprocess.run(["gcc", *flags, f"{tmp}/blob.c", "-o", f"{tmp}/blob.o"], check=True)
    os.makedirs(os.path.dirname(path))
    subprocess.run(["ld", "-m", "elf_i386", "--hash-style=sysv", "-z", "max-page-size=0x1000",
                    "-E", "--no-dynamic-linker", "-Ttext-segment=0xc0400000", "-e", "_start",
                    "-o", path, f"{tmp}/kernel.o", f"{tmp}/blob.o"], check=True)


def best(argv, check=None):
    times = []
    for _ in range(RUNS):
        start = time.monotonic()
        done = subprocess.run(argv, capture_output=True)
        times.append(time.monotonic() - start)
        if done.returncode != 0 or (check and check not in done.stdout):
            sys.exit(f"{argv[-3:]} failed: {done.returncode}\n"
                     + done.stdout.decode("latin-1")[-2000:] + done.stderr.decode("latin-1"))
    return min(times), done.stdout


def main():
    build = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        kernel = os.path.join(tree, "boot/kernel/kernel")
        make_kernel(tmp, kernel)
        with netlab.Lab(tmp) as lab:
            lab.start_dnsmasq([f"dhcp-option-force=17,{lab.server_address}:{tree}"])
            lab.start_nfs(tree)
            keys = {}
            for name, lines in (("load", ["load /boot/kernel/kernel", "reboot"]),
                                ("none", ["reboot"])):
                keys[name] = os.path.join(tmp, name + ".keys")
                with open(keys[name], "w") as f:
                    f.write("\n".join(lines) + "\n")

            def loader(name):
                return lab.in_client([os.path.join(build, "loader"), "--pxe", lab.client_if,
                                      "--input", keys[name]])
            with_load, out = best(loader("load"), check=b"/boot/kernel/kernel text=")
            without, _ = best(loader("none"))
            cat, data = best(lab.in_client(["nfs-cat",
                                            f"nfs://{lab.server_address}{kernel}"]))
            if data != open(kernel, "rb").read():
                sys.exit("nfs-cat read other bytes")
    load = with_load - without
    print(f"20 MB kernel over NFS: loader load {load:.3f} s (1024-byte READs over UDP), "
          f"nfs-cat {cat:.3f} s, ratio {load / cat:.2f}")


if __name__ == "__main__":
    main()
