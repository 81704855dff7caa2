#!/usr/bin/env python3
"""Writes DIR/linker.hints for the kernel modules of a directory: one module version record for
every version record in each module's metadata set (the pointers of its section
set_modmetadata_set), in the order the files are given (default: every *.ko of DIR, by name).
Modules are ELF shared objects or relocatable objects of either class, little-endian.

Usage: write-hints.py DIR [FILE...]   (FILE names relative to DIR)"""
import os
import struct
import sys

METADATA_SECTION = b'set_modmetadata_set'
KIND_VERSION = 3
SHT_RELA, SHT_REL, SHT_NOBITS = 4, 9, 8
ET_REL = 1
PT_LOAD = 1


class Module:
    """An ELF file whose words are read at image addresses, with its relocations applied. A
    relocatable object has no addresses: each section stands at its file offset there."""

    def __init__(self, path):
        self.path = path
        with open(path, 'rb') as f:
            self.data = f.read()
        if self.data[:4] != b'\x7fELF' or self.data[5] != 1:
            raise ValueError('not a little-endian ELF file')
        self.wide = self.data[4] == 2
        self.word = 8 if self.wide else 4
        w = 'Q' if self.wide else 'I'
        self.type = self.u(16, 2)
        phoff, shoff = struct.unpack_from('<' + w + w, self.data, 24 + self.word)
        base = 24 + 3 * self.word + 4
        _, phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from('<6H', self.data, base)
        section = '<IIQQQQIIQQ' if self.wide else '<IIIIIIIIII'
        self.sections = [struct.unpack_from(section, self.data, shoff + i * shentsize)
                         for i in range(shnum)]
        segment = '<IIQQQQQQ' if self.wide else '<IIIIIIII'
        self.segments = []
        for i in range(phnum):
            p = struct.unpack_from(segment, self.data, phoff + i * phentsize)
            if self.wide:  # type, flags, offset, vaddr, paddr, filesz, memsz, align
                self.segments.append((p[0], p[2], p[3], p[5]))
            else:  # type, offset, vaddr, paddr, filesz, memsz, flags, align
                self.segments.append((p[0], p[1], p[2], p[4]))
        names = self.sections[shstrndx]
        self.names_offset = names[4]
        self.relocated = self.relocations()

    def u(self, offset, size):
        return int.from_bytes(self.data[offset:offset + size], 'little')

    def address(self, i):
        """Where section i stands in the image."""
        s = self.sections[i]
        return s[4] if self.type == ET_REL else s[3]

    def offset_of(self, address):
        """The file offset of an image address."""
        if self.type == ET_REL:
            return address
        for kind, offset, vaddr, filesz in self.segments:
            if kind == PT_LOAD and vaddr <= address < vaddr + filesz:
                return offset + address - vaddr
        raise ValueError('address 0x%x is in no segment' % address)

    def section_name(self, i):
        start = self.names_offset + self.sections[i][0]
        return self.data[start:self.data.index(b'\0', start)]

    def symbol_value(self, symtab, index):
        s = self.sections[symtab]
        entry = s[4] + index * (24 if self.wide else 16)
        if self.wide:
            shndx, value = struct.unpack_from('<HQ', self.data, entry + 6)
        else:
            value, _, _, _, shndx = struct.unpack_from('<IIBBH', self.data, entry + 4)
        return value + (self.address(shndx) if self.type == ET_REL and shndx else 0)

    def relocations(self):
        """The word each relocation sets: image address -> value."""
        values = {}
        for i, s in enumerate(self.sections):
            kind = s[1]
            if kind not in (SHT_REL, SHT_RELA):
                continue
            size = (3 if kind == SHT_RELA else 2) * self.word
            w = 'q' if self.wide else 'i'
            for at in range(s[4], s[4] + s[5], size):
                r_offset, info = struct.unpack_from('<' + ('QQ' if self.wide else 'II'), self.data, at)
                symbol = info >> 32 if self.wide else info >> 8
                addend = (struct.unpack_from('<' + w, self.data, at + 2 * self.word)[0]
                          if kind == SHT_RELA else None)
                if self.type == ET_REL:
                    r_offset += self.address(s[7])
                if addend is None:
                    addend = self.u(self.offset_of(r_offset), self.word)
                value = addend + (self.symbol_value(s[6], symbol) if symbol else 0)
                values[r_offset] = value & ((1 << 8 * self.word) - 1)
        return values

    def pointer(self, address):
        if address in self.relocated:
            return self.relocated[address]
        return self.u(self.offset_of(address), self.word)

    def string(self, address):
        start = self.offset_of(address)
        return self.data[start:self.data.index(b'\0', start)]

    def versions(self):
        """The (module name, version) records of the metadata set."""
        found = []
        for i, s in enumerate(self.sections):
            if self.section_name(i) != METADATA_SECTION or s[1] == SHT_NOBITS:
                continue
            start = self.address(i)
            for p in range(start, start + s[5], self.word):
                record = self.pointer(p)
                kind = self.u(self.offset_of(record) + 4, 4)
                if kind != KIND_VERSION:
                    continue
                data = self.pointer(record + 8)
                name = self.string(self.pointer(record + 8 + self.word))
                version = struct.unpack('<i', self.data[self.offset_of(data):][:4])[0]
                found.append((name, version))
        return found


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    directory = sys.argv[1]
    files = sys.argv[2:] or sorted(f for f in os.listdir(directory) if f.endswith('.ko'))
    out = bytearray(struct.pack('<I', 1))
    for file in files:
        for name, version in Module(os.path.join(directory, file)).versions():
            start = len(out)
            record = bytearray(struct.pack('<II', 0, KIND_VERSION))
            record += bytes([len(name)]) + name
            while (start + len(record)) % 4:  # the version word is aligned in the file
                record += b'\0'
            record += struct.pack('<i', version) + bytes([len(file)]) + file.encode()
            struct.pack_into('<I', record, 0, len(record) - 4)
            out += record
    with open(os.path.join(directory, 'linker.hints'), 'wb') as f:
        f.write(out)


main()
