#!/usr/bin/env python3
"""Tests tools/install-boot.py on disk images made with sfdisk and mke2fs: what it writes, what
it keeps, which root partition it names, and the disks it refuses without touching them.

usage: install_boot_test.py DISKSTAGE.bin NAME.boot
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/install-boot.py")
BOOT = "83BD6B9D-7F41-11DC-BE0B-001560B84F0F"
LINUX = "0FC63DAF-8483-4772-8E79-3D69D8477DE4"
SWAP = "516E7CB5-6ECF-11D6-8FF8-00022D09712B"
STAGE = IMAGE = None


class InstallBoot(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.disk = os.path.join(self.tmp.name, "disk.img")

    def tearDown(self):
        self.tmp.cleanup()

    def make_disk(self, table, ext2_at=None):
        """A 4 MB disk with an sfdisk table; an ext2 file system at sector ext2_at."""
        with open(self.disk, "wb") as f:
            f.truncate(4 << 20)
        subprocess.run(["sfdisk", "-q", self.disk], input=table.encode(), check=True)
        if ext2_at is not None:
            fs = os.path.join(self.tmp.name, "fs.img")
            subprocess.run(["mke2fs", "-q", "-t", "ext2", fs, "512K"], check=True,
                           capture_output=True)
            with open(fs, "rb") as src, open(self.disk, "r+b") as dst:
                dst.seek(ext2_at * 512)
                dst.write(src.read())

    def install(self, *options):
        return subprocess.run([sys.executable, TOOL, *options, STAGE, IMAGE, self.disk],
                              capture_output=True, text=True)

    def mbr(self):
        with open(self.disk, "rb") as f:
            return f.read(512)

    def test_writes_stage_and_image_and_keeps_the_table(self):
        self.make_disk(f"label: gpt\nlabel-id: 01234567-89AB-CDEF-0123-456789ABCDEF\n"
                       f"start=2048,size=1024,type={BOOT}\nstart=3072,size=2048,type={LINUX}\n",
                       ext2_at=3072)
        before = self.mbr()
        done = self.install()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("boot image in partition 1", done.stdout)
        after = self.mbr()
        with open(STAGE, "rb") as f:
            stage = f.read()
        self.assertEqual(after[:412], stage[:412])
        self.assertEqual(after[440:], before[440:])  # disk signature, table, 0x55 0xAA
        with open(IMAGE, "rb") as f:
            image = f.read()
        sectors, flags, device = struct.unpack_from("<HxxII", after, 412)
        self.assertEqual(sectors, (len(image) + 511) // 512)
        self.assertEqual(flags, 0)
        self.assertEqual(device, 0xA030FF00)  # root: GPT partition 2, the ext2 one
        with open(self.disk, "rb") as f:
            f.seek(2048 * 512)
            self.assertEqual(f.read(len(image)), image)

    def test_root_partition_and_flags(self):
        table = (f"label: gpt\nstart=2048,size=1024,type={BOOT}\n"
                 f"start=3072,size=1024,type={SWAP}\nstart=4096,size=2048,type={LINUX}\n")
        cases = [  # options, ext2 at, boot flags, boot device word
            ([], 4096, 0, 0xA040FF00),  # the first file system after the boot partition
            ([], None, 0, 0xA010FF00),  # none: the loader chooses
            (["-r", "2", "-f", "0x1000"], 4096, 0x1000, 0xA030FF00),
            (["-r", "0"], 4096, 0, 0xA010FF00),
        ]
        for options, ext2_at, flags, device in cases:
            with self.subTest(options=options, ext2_at=ext2_at):
                self.make_disk(table, ext2_at)
                done = self.install(*options)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(struct.unpack_from("<II", self.mbr(), 416), (flags, device))

    def test_refusals_leave_the_disk_alone(self):
        cases = [  # table, options, message
            ("label: dos\nstart=2048,size=1024,type=83\n", [], "not a GPT disk"),
            (f"label: gpt\nstart=2048,size=1024,type={LINUX}\n", [],
             "no Brantix boot partition"),
            (f"label: gpt\nstart=2048,size=64,type={BOOT}\n", [],
             "boot partition 1 is too small: 32768 bytes"),
            (f"label: gpt\nstart=2048,size=1024,type={BOOT}\n", ["-r", "5"],
             "root partition 5 is not in the GPT"),
        ]
        for table, options, message in cases:
            with self.subTest(message=message):
                self.make_disk(table)
                with open(self.disk, "rb") as f:
                    before = f.read()
                done = self.install(*options)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                with open(self.disk, "rb") as f:
                    self.assertEqual(f.read(), before)


if __name__ == "__main__":
    STAGE, IMAGE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
