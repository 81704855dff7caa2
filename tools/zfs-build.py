#!/usr/bin/env python3
"""Writes a small ZFS pool image from first principles: one disk vdev with its first label (the
configuration nvlist and an uberblock), the meta object set with the object directory, the
root DSL directory and dataset (and a "bootfs" property when asked), and a file system whose
root holds /boot with the files given. It makes what zfs-fuse cannot: pool versions 24 to 28,
system-attribute znodes (ZPL 5) in the bonus area or a spill block, gang blocks, a label
written on a big-endian machine, checksums switched off everywhere (fuzz seeds whose every
byte the loader reads as it is), and hostile pools whose structures lie.

    zfs-build.py [options] IMAGE

Every block is uncompressed and placed one after another from the start of the data area
(4 MiB into the disk). --compact writes the image without the unused space between the label
and the data area: its first 256 KiB are the label, the rest is the data area.
"""
import argparse
import hashlib
import os
import struct

SECTOR = 512
DATA_START = 4 << 20
LABEL_RING = 128 * 1024
EMBEDDED_MAGIC = 0x0210DA7AB10C7A11
UBERBLOCK_MAGIC = 0x00BAB10C

# Checksum and compression numbers of block pointers.
CKSUM_OFF, CKSUM_LABEL, CKSUM_GANG, CKSUM_FLETCHER4, CKSUM_SHA256 = 2, 3, 4, 7, 8
COMPRESS_OFF = 2
# Object types (only recorded) and bonus types.
OT_OBJECT_DIRECTORY, OT_DNODE, OT_OBJSET, OT_DSL_DIR, OT_DSL_DATASET = 1, 10, 11, 12, 16
OT_PLAIN_FILE, OT_DIRECTORY, OT_MASTER_NODE, OT_POOL_PROPS, OT_SA = 19, 20, 21, 31, 44
BONUS_ZNODE, BONUS_SA = 17, 0x2C
OBJSET_META, OBJSET_ZFS = 1, 2
ZAP_MICRO, ZAP_HEADER, ZAP_LEAF = 0x8000000000000003, 0x8000000000000001, 0x8000000000000000
ZAP_MAGIC, LEAF_MAGIC = 0x2F52AB2AB, 0x2AB1EAF
CRC64_POLY = 0xC96C5795D7870F42
TXG = 5

# The files of /boot: a text, a file of many blocks (through an indirect block), and a text
# whose one block is written as a gang.
FILES = [("hello.txt", b"Hello from the built pool.\n"),
         ("kernel", bytes((i * 7 + i // 4096) & 0xFF for i in range(50000))),
         ("gang.bin", b"".join(b"gang block line %04d\n" % i for i in range(150)))]


def fletcher4(data):
    a = b = c = d = 0
    for (w,) in struct.iter_unpack("<I", data[: len(data) // 4 * 4]):
        a = (a + w) & 0xFFFFFFFFFFFFFFFF
        b = (b + a) & 0xFFFFFFFFFFFFFFFF
        c = (c + b) & 0xFFFFFFFFFFFFFFFF
        d = (d + c) & 0xFFFFFFFFFFFFFFFF
    return (a, b, c, d)


def sha256_words(data):
    return struct.unpack(">QQQQ", hashlib.sha256(data).digest())


def seal(block, verifier, order="<"):
    """The block with its embedded trailer: the SHA-256 of the block with `verifier` in the
    checksum's place; `order` ">" writes the trailer as a big-endian machine does."""
    block = bytearray(block)
    block[-40:] = struct.pack(order + "QQQQQ", EMBEDDED_MAGIC, *verifier)
    block[-32:] = struct.pack(order + "QQQQ", *sha256_words(bytes(block)))
    return bytes(block)


CRC64 = []
for i in range(256):
    crc = i
    for _ in range(8):
        crc = (crc >> 1) ^ (CRC64_POLY if crc & 1 else 0)
    CRC64.append(crc)


def zap_hash(salt, name):
    crc = salt
    for c in name:
        crc = (crc >> 8) ^ CRC64[(crc ^ c) & 0xFF]
    return crc & ~((1 << 36) - 1)


class Pool:
    """The data area as it is written: blocks placed one after another, each described by the
    block pointer that allocating it returns."""

    def __init__(self, checksum):
        self.data = bytearray()
        self.checksum = checksum

    def place(self, payload):
        offset = len(self.data)
        payload = payload + bytes(-len(payload) % SECTOR)
        self.data += payload
        return offset

    def sums(self, block, checksum):
        if checksum == CKSUM_FLETCHER4:
            return fletcher4(block)
        if checksum == CKSUM_SHA256:
            return sha256_words(block)
        return (0, 0, 0, 0)

    def bp(self, offset, size, ob_type, level=0, gang=False, checksum=None, sums=None):
        checksum = self.checksum if checksum is None else checksum
        sectors = size // SECTOR
        dva0 = (sectors) | (0 << 32)
        dva1 = offset // SECTOR | (1 << 63 if gang else 0)
        props = ((sectors - 1) | (sectors - 1) << 16 | COMPRESS_OFF << 32 | checksum << 40 |
                 ob_type << 48 | level << 56 | 1 << 63)
        if sums is None:
            sums = self.sums(bytes(self.data[offset:offset + size]), checksum)
        return struct.pack("<QQ32xQ16xQQQ4Q", dva0, dva1, props, TXG, TXG, 1, *sums)

    def block(self, payload, ob_type, level=0):
        payload = payload + bytes(-len(payload) % SECTOR)
        return self.bp(self.place(payload), len(payload), ob_type, level)

    def gang(self, payload, ob_type):
        """A block written as a gang: a header whose three pointers hold its thirds."""
        third = (len(payload) // 3 + SECTOR - 1) // SECTOR * SECTOR
        parts = [payload[i:i + third] for i in range(0, len(payload), third)]
        children = b"".join(self.block(p, ob_type) for p in parts)
        header = bytes(512)
        offset = self.place(header)
        header = seal(children + bytes(512 - len(children)), (0, offset // SECTOR * SECTOR, TXG, 0))
        self.data[offset:offset + 512] = header
        sums = self.sums(payload, self.checksum)
        return self.bp(offset, len(payload), ob_type, gang=True, sums=sums)


def dnode(ob_type, bps, block_size, max_block, levels=1, bonus_type=0, bonus=b"",
          indirect_shift=14, spill=None, nblkptr=None):
    nblkptr = len(bps) if nblkptr is None else nblkptr
    flags = 4 if spill is not None else 0
    head = struct.pack("<BBBBBBBBHHxxxxQ", ob_type, indirect_shift, levels, nblkptr, bonus_type,
                       0, 0, flags, block_size // SECTOR, len(bonus), max_block)
    body = head + bytes(64 - len(head)) + b"".join(bps)
    body += bytes(128 * max(nblkptr - len(bps), 0))
    body += bonus
    body += bytes(512 - len(body))
    if spill is not None:
        body = body[:384] + spill
    return body[:512]


class ObjectSet:
    """Objects by number, written as a meta dnode over blocks of 16 KiB of dnodes."""

    def __init__(self, pool):
        self.pool = pool
        self.dnodes = {}

    def add(self, number, dn):
        self.dnodes[number] = dn

    def data(self, ob_type, content, block_size, gang=False):
        """The blocks of an object's data through indirect blocks as needed: its dnode's
        block pointers, levels and highest block number."""
        blocks = [content[i:i + block_size] for i in range(0, max(len(content), 1), block_size)]
        if gang:
            bps = [self.pool.gang(b + bytes(block_size - len(b)), ob_type) for b in blocks]
        else:
            bps = [self.pool.block(b + bytes(block_size - len(b)), ob_type) for b in blocks]
        # One block pointer in the dnode at most, so that a znode fits the bonus area beside
        # it: more blocks hang from indirect blocks.
        levels = 1
        while len(bps) > 1:
            per = (1 << 14) // 128
            bps = [self.pool.block(b"".join(bps[i:i + per]), ob_type, levels)
                   for i in range(0, len(bps), per)]
            levels += 1
        return bps, levels, len(blocks) - 1

    def write(self, objset_type):
        count = max(self.dnodes) + 1
        image = b"".join(self.dnodes.get(i, bytes(512)) for i in range(count))
        bps, levels, max_block = self.data(OT_DNODE, image, 16384)
        meta = dnode(OT_DNODE, bps, 16384, max_block, levels)
        objset = meta + bytes(2048 - 512)
        objset = objset[:704] + struct.pack("<Q", objset_type) + objset[712:]
        return self.pool.block(objset, OT_OBJSET)


def micro_zap(entries, block_size=512):
    block = struct.pack("<QQQ", ZAP_MICRO, 0x1234, 0) + bytes(40)
    for name, value in entries:
        block += struct.pack("<QIH", value, 0, 0) + name.encode() + bytes(50 - len(name))
    assert len(block) <= block_size, "too many entries for a micro ZAP block"
    return block + bytes(block_size - len(block))


def fat_zap(entries, block_size=16384, salt=0x5A17, loop=False):
    """A fat ZAP of one leaf, its pointer table embedded in the header block. `loop`: its hash
    chains go round in a circle, as a corrupt leaf's might."""
    bs = block_size.bit_length() - 1
    shift = (block_size // 2 // 8).bit_length() - 1
    header = struct.pack("<QQQQQQQQQQQ", ZAP_HEADER, ZAP_MAGIC, 0, 0, shift, 0, 0, 2, 1,
                         len(entries), salt)
    header += bytes(block_size // 2 - len(header))
    header += struct.pack("<Q", 1) * (block_size // 2 // 8)
    hash_entries = 1 << (bs - 5)
    table = [0xFFFF] * hash_entries
    chunks = []

    def array(data):
        first = len(chunks)
        pieces = [data[i:i + 21] for i in range(0, len(data), 21)]
        for k, piece in enumerate(pieces):
            nxt = first + k + 1 if k + 1 < len(pieces) else 0xFFFF
            chunks.append(struct.pack("<B21sH", 251, piece, nxt))
        return first

    for name, value in entries:
        raw = name.encode() + b"\0"
        h = zap_hash(salt, name.encode())
        slot = (h >> (64 - (bs - 5))) & (hash_entries - 1)
        entry = len(chunks)
        chunks.append(None)
        name_chunk = array(raw)
        value_chunk = array(struct.pack(">Q", value))
        chunks[entry] = struct.pack("<BBHHHHHIQ", 252, 8, table[slot], name_chunk, len(raw),
                                    value_chunk, 1, 0, h)
        table[slot] = entry
    if loop:
        # Every slot leads into one chain of all the entries, whose last leads back to the
        # first: a lookup of any absent name goes round for ever unless the reader counts.
        entry_chunks = [i for i, c in enumerate(chunks) if c[0] == 252]
        for k, i in enumerate(entry_chunks):
            e = bytearray(chunks[i])
            e[2:4] = struct.pack("<H", entry_chunks[(k + 1) % len(entry_chunks)])
            chunks[i] = bytes(e)
        table = [entry_chunks[0]] * hash_entries
    leaf = struct.pack("<QQQIHHHHB", ZAP_LEAF, 0, 0, LEAF_MAGIC, 0, len(entries), 0, 0xFFFF, 0)
    leaf += bytes(48 - len(leaf))
    leaf += struct.pack(f"<{hash_entries}H", *table)
    leaf += b"".join(chunks)
    leaf += bytes(block_size - len(leaf))
    return header + leaf


def znode(mode, size, sa=False):
    if sa:
        # The attribute header (magic, header size 8 in bits 10-15), then the fixed layout.
        return struct.pack("<IHH", 0x2F505A, 1 << 10, 0) + struct.pack(
            "<QQQQQQ", mode, size, 0, 0, 0, 2)
    z = bytearray(264)
    struct.pack_into("<QQ", z, 72, mode, size)
    struct.pack_into("<Q", z, 88, 2)
    return bytes(z)


class Builder:
    def __init__(self, args):
        self.args = args
        self.pool = Pool(CKSUM_OFF if args.no_checksums else CKSUM_FLETCHER4)
        # The label's trailers and the uberblock in the byte order of the machine that wrote
        # them (the rest of the pool stays little-endian: the loader reads no further).
        self.order = ">" if args.big_endian else "<"

    def file_system(self, files, links):
        """The file system: master node, root directory, /boot with `files` and `links`."""
        a = self.args
        fs = ObjectSet(self.pool)
        fs.add(1, dnode(OT_MASTER_NODE, [self.pool.block(micro_zap(
            [("VERSION", 5 if a.sa else 4), ("ROOT", 2)]), OT_MASTER_NODE)], 512, 0))
        boot_entries = []
        number = 4
        for name, content in files:
            self.file(fs, number, content, gang=(name == "gang.bin"))
            boot_entries.append((name, number | 8 << 60))
            number += 1
        for name, target in links:
            self.link(fs, number, target)
            boot_entries.append((name, number | 10 << 60))
            number += 1
        if a.hostile == "zap-loop" or a.fat:
            many = [(f"entry-{i:04d}", number + 1 | 8 << 60) for i in range(a.fat)]
            directory = fat_zap(boot_entries + many, loop=a.hostile == "zap-loop")
            self.directory(fs, 3, directory, 16384, len(boot_entries) + len(many) + 2)
            self.file(fs, number + 1, b"an entry\n")
        else:
            self.directory(fs, 3, micro_zap(boot_entries, 2048), 2048, len(boot_entries) + 2)
        self.directory(fs, 2, micro_zap([("boot", 3 | 4 << 60)]), 512, 3)
        return fs.write(OBJSET_ZFS)

    def bonus(self, mode, size):
        return znode(mode, size, self.args.sa)

    def directory(self, fs, number, content, block_size, entries):
        bps, levels, max_block = fs.data(OT_DIRECTORY, content, block_size)
        bonus_type = BONUS_SA if self.args.sa else BONUS_ZNODE
        fs.add(number, dnode(OT_DIRECTORY, bps, block_size, max_block, levels, bonus_type,
                             self.bonus(0o40755, entries)))

    def file(self, fs, number, content, gang=False):
        a = self.args
        block_size = 4096
        bps, levels, max_block = fs.data(OT_PLAIN_FILE, content, block_size, gang)
        bonus_type = BONUS_SA if a.sa else BONUS_ZNODE
        bonus = self.bonus(0o100644, len(content))
        spill = None
        nblkptr = None
        if a.sa and a.spill:
            spill_block = bonus + bytes(512 - len(bonus))
            spill = self.pool.block(spill_block, OT_SA)
            bonus = b""
        if a.hostile == "dnode-levels" and number == 4:
            levels = 200
        if a.hostile == "dnode-blocks" and number == 4:
            max_block = (1 << 64) - 1
            bonus = self.bonus(0o100644, 1 << 62)
        if a.hostile == "huge-block" and number == 4:
            block_size = 0xFFFF * SECTOR
        fs.add(number, dnode(OT_PLAIN_FILE, bps, block_size, max_block, levels, bonus_type,
                             bonus, spill=spill, nblkptr=nblkptr))

    def link(self, fs, number, target):
        raw = target.encode()
        bonus_type = BONUS_SA if self.args.sa else BONUS_ZNODE
        bonus = self.bonus(0o120777, len(raw))
        if not self.args.sa and len(raw) <= 320 - 264:
            bonus += raw
            bps, levels, max_block = fs.data(OT_PLAIN_FILE, b"", 512)
        else:
            bps, levels, max_block = fs.data(OT_PLAIN_FILE, raw, 512)
        fs.add(number, dnode(OT_PLAIN_FILE, bps, 512, max_block, levels, bonus_type, bonus))

    def meta_object_set(self, root_bp, boot_bp):
        mos = ObjectSet(self.pool)
        directory = [("root_dataset", 2)]
        if boot_bp is not None:
            directory.append(("pool_props", 5))
            mos.add(5, dnode(OT_POOL_PROPS, [self.pool.block(micro_zap([("bootfs", 6)]),
                                                             OT_POOL_PROPS)], 512, 0))
            mos.add(6, self.dataset(boot_bp))
        mos.add(1, dnode(OT_OBJECT_DIRECTORY, [self.pool.block(micro_zap(directory),
                                                               OT_OBJECT_DIRECTORY)], 512, 0))
        dsl_dir = struct.pack("<QQ", 0, 3) + bytes(256 - 16)
        mos.add(2, dnode(OT_DSL_DIR, [], 512, 0, bonus_type=OT_DSL_DIR, bonus=dsl_dir,
                         nblkptr=1))
        mos.add(3, self.dataset(root_bp))
        return mos.write(OBJSET_META)

    def dataset(self, objset_bp):
        bonus = bytes(128) + objset_bp + bytes(320 - 128 - 128)
        return dnode(OT_DSL_DATASET, [], 512, 0, bonus_type=OT_DSL_DATASET, bonus=bonus,
                     nblkptr=1)

    def image(self):
        a = self.args
        files = FILES
        links = [("shortlink", "hello.txt"), ("longlink", "/boot/" + "/" * 100 + "hello.txt")]
        if a.tree:
            os.makedirs(f"{a.tree}/boot", exist_ok=True)
            for name, content in files:
                with open(f"{a.tree}/boot/{name}", "wb") as f:
                    f.write(content)
        root_bp = self.file_system(files, links)
        boot_bp = None
        if a.bootfs:
            boot_bp = self.file_system([("which.txt", b"the bootfs dataset\n")], [])
        mos_bp = self.meta_object_set(root_bp, boot_bp)
        label = self.label()
        ring = bytearray()
        for slot in range(LABEL_RING // 1024):
            ub = bytes(1024)
            if slot == TXG:
                ub = struct.pack(self.order + "QQQQQ", UBERBLOCK_MAGIC, a.version, TXG, 0,
                                 1700000000)
                ub += mos_bp
                ub += bytes(1024 - len(ub))
                ub = seal(ub, (LABEL_RING + slot * 1024, 0, 0, 0), self.order)
            ring += ub
        head = bytes(16 * 1024) + label + bytes(ring)
        data = bytes(self.pool.data)
        if a.compact:
            return head + data
        return head + bytes(DATA_START - len(head)) + data + bytes(512 * 1024)

    def label(self):
        a = self.args
        leaf = a.guid ^ 0x1EAF
        tree = [("type", "s", "disk"), ("id", "u", 0), ("guid", "u", leaf),
                ("path", "s", "/dev/ada0p3"), ("ashift", "u", 9),
                ("asize", "u", 64 << 20)]
        top = [("version", "u", a.version), ("name", "s", a.name), ("state", "u", 0),
               ("txg", "u", TXG), ("pool_guid", "u", a.guid), ("guid", "u", leaf),
               ("vdev_tree", "l", tree)]
        nvlist = xdr_list(top, a.hostile)
        area = bytes([1, 0 if a.big_endian else 1, 0, 0]) + nvlist
        area += bytes(112 * 1024 - len(area))
        return seal(area, (16 * 1024, 0, 0, 0), self.order)


def xdr_list(pairs, hostile=None):
    """An XDR nvlist; `hostile` "nvlist-lies" gives its vdev tree's pairs lengths that reach
    past the list and string lengths past the area."""
    def text(t):
        raw = t.encode()
        return struct.pack(">I", len(raw)) + raw + bytes(-len(raw) % 4)

    def align(n):
        return (n + 7) & ~7

    out = struct.pack(">II", 0, 1)
    for name, kind, value in pairs:
        # The decoded size is what the pair takes in memory once unpacked: a 16-byte header,
        # the name and the value, each padded to 8 bytes (an nvlist value is a 24-byte record).
        if kind == "u":
            body = struct.pack(">II", 8, 1) + struct.pack(">Q", value)
            value_size = 8
        elif kind == "s":
            body = struct.pack(">II", 9, 1) + text(value)
            value_size = len(value) + 1
            if hostile == "nvlist-lies" and name == "path":
                body = struct.pack(">II", 9, 1) + struct.pack(">I", 0x7FFFFFF0) + b"abcd"
        else:
            body = struct.pack(">II", 19, 1) + xdr_list(value, hostile)
            value_size = 24
        pair = text(name) + body
        size = len(pair) + 8
        if hostile == "nvlist-lies" and name in ("ashift", "vdev_tree"):
            size = 0x10000000
        decoded = align(16 + len(name) + 1) + align(value_size)
        out += struct.pack(">II", size, decoded) + pair
    return out + struct.pack(">II", 0, 0)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("image")
    p.add_argument("--name", default="built")
    p.add_argument("--guid", type=lambda s: int(s, 0), default=0x600DB00B,
                   help="the pool's GUID (pools found together need their own)")
    p.add_argument("--version", type=int, default=28, help="pool version (default 28)")
    p.add_argument("--sa", action="store_true", help="system-attribute znodes (ZPL 5)")
    p.add_argument("--spill", action="store_true", help="the attributes in spill blocks")
    p.add_argument("--bootfs", action="store_true", help="a second dataset named by bootfs")
    p.add_argument("--fat", type=int, default=0, help="/boot as a fat ZAP with N more entries")
    p.add_argument("--no-checksums", action="store_true", help="checksum off on every block")
    p.add_argument("--compact", action="store_true", help="no gap before the data area")
    p.add_argument("--tree", help="also write the files of /boot under this directory")
    p.add_argument("--big-endian", action="store_true",
                   help="the label and uberblock as a big-endian machine writes them")
    p.add_argument("--hostile", choices=["nvlist-lies", "zap-loop", "dnode-levels",
                                          "dnode-blocks", "huge-block"],
                   help="a label whose lengths lie, a directory whose hash chains loop, a file "
                   "whose dnode claims 200 levels, 2^64 blocks and 2^62 bytes, or blocks of "
                   "32 MB")
    args = p.parse_args()
    with open(args.image, "wb") as f:
        f.write(Builder(args).image())


if __name__ == "__main__":
    main()
