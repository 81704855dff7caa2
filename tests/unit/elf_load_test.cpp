// What the ELF loaders leave in kernel memory, checked against the files the system's compiler
// and linker made: every loadable segment's bytes and its zero fill, the symbol and string
// tables behind the image after their size words, and for an object module the section header
// table handed on with its load addresses and each section's bytes at its address.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "reader_files.h"
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/device.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace {

namespace fs = std::filesystem;

const fs::path tree = fs::path(LDR_FIXTURE_DIR) / "elf-tree";

// An ELF file of either class as the host reads it, through the offsets of its own class.
struct elf_file {
    // Every accessor below reads from this copy by absolute file offset; nothing is kept from a
    // header once it has been read.
    std::vector<std::uint8_t> bytes;
    // Chooses the field offsets, entry sizes and word width in all the accessors, so it has to be
    // set before any of them is called.
    bool wide = false; // ELFCLASS64

    // EXPECT_GT does not stop the constructor, so the class byte is guarded by its own size check:
    // a file that could not be read leaves wide false instead of indexing an empty vector.
    explicit elf_file(const fs::path &path) : bytes(test::host_bytes(path)) {
        EXPECT_GT(bytes.size(), 64u) << path;
        wide = bytes.size() > 4 && bytes[4] == 2;
    }
    std::size_t word() const { return wide ? 8 : 4; }
    // Reads a little-endian number from its highest byte down: the bytes 34 12 give 0x12 first,
    // then 0x1234. An offset past the end makes bytes.at throw, which fails the test.
    std::uint64_t at(std::size_t offset, std::size_t size) const {
        std::uint64_t v = 0;
        for (std::size_t i = size; i-- > 0;) {
            v = v << 8 | bytes.at(offset + i);
        }
        return v;
    }
    // Entry, program header offset and section header offset are three consecutive words from byte
    // 24: at 24, 28 and 32 in a 32-bit file, at 24, 32 and 40 in a 64-bit one.
    std::uint64_t entry() const { return at(24, word()); }
    std::uint64_t phoff() const { return at(24 + word(), word()); }
    std::uint64_t shoff() const { return at(24 + 2 * word(), word()); }
    // After the three words come 4 bytes of flags and two 2-byte sizes, so the count is 8 bytes
    // on: byte 44 in a 32-bit file, 56 in a 64-bit one. The section count follows 4 bytes later,
    // at 48 or 60.
    std::size_t phnum() const { return at(24 + 3 * word() + 8, 2); }
    std::size_t shnum() const { return at(24 + 3 * word() + 12, 2); }
    // Entry sizes follow from the class and are not read from the header's own size fields, so
    // both tables are taken to have the standard entry size.
    std::size_t phdr_size() const { return wide ? 56 : 32; }
    std::size_t shdr_size() const { return wide ? 64 : 40; }

    struct segment {
        std::uint32_t type;
        std::uint64_t offset, vaddr, filesz, memsz;
    };
    segment program_header(std::size_t i) const {
        std::size_t p = phoff() + i * phdr_size();
        // The classes differ in order as well as width: a 64-bit entry has its flags at byte 4,
        // which moves the file offset to byte 8, while a 32-bit entry keeps its flags near the
        // end.
        if (wide) {
            return {static_cast<std::uint32_t>(at(p, 4)), at(p + 8, 8), at(p + 16, 8),
                    at(p + 32, 8), at(p + 40, 8)};
        }
        return {static_cast<std::uint32_t>(at(p, 4)), at(p + 4, 4), at(p + 8, 4), at(p + 16, 4),
                at(p + 20, 4)};
    }

    struct section {
        std::uint32_t type, link;
        std::uint64_t addr, offset, size;
    };
    // Section i of a table of this class at `table` (the file's own by default).
    section section_header(std::size_t i, const std::uint8_t *table = nullptr) const {
        std::size_t p = i * shdr_size();
        // The file is read with bounds checks, a caller's table without any. Whoever passes a
        // table must first make sure it holds at least (i + 1) * shdr_size() bytes.
        auto field = [&](std::size_t offset, std::size_t size) {
            if (table == nullptr) {
                return at(shoff() + p + offset, size);
            }
            std::uint64_t v = 0;
            for (std::size_t b = size; b-- > 0;) {
                v = v << 8 | table[p + offset + b];
            }
            return v;
        };
        // Flags, address, offset and size are words, so the fields behind them shift with the
        // class: the address is at 12 or 16, the link at 24 or 40.
        if (wide) {
            return {static_cast<std::uint32_t>(field(4, 4)),
                    static_cast<std::uint32_t>(field(40, 4)), field(16, 8), field(24, 8),
                    field(32, 8)};
        }
        return {static_cast<std::uint32_t>(field(4, 4)), static_cast<std::uint32_t>(field(24, 4)),
                field(12, 4), field(16, 4), field(20, 4)};
    }
    std::vector<std::uint8_t> slice(std::uint64_t offset, std::uint64_t size) const {
        EXPECT_LE(offset + size, bytes.size());
        return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
    }
};

constexpr std::uint32_t PT_LOAD = 1, SHT_SYMTAB = 2, SHT_NOBITS = 8;

// The address is cut to 32 bits for copyout, so callers must pass the place in memory and not a
// 64-bit link address. A short or failed copy is reported here through the returned count, but the
// test goes on.
std::vector<std::uint8_t> kernel_bytes(std::uint64_t address, std::uint64_t size) {
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(ldr::platform_ops.copyout(static_cast<std::uint32_t>(address), out.data(), size),
              static_cast<ldr::ssize_t>(size))
        << std::hex << address;
    return out;
}

std::uint64_t kernel_word(std::uint64_t address, std::size_t size) {
    std::vector<std::uint8_t> b = kernel_bytes(address, size);
    std::uint64_t v = 0;
    for (std::size_t i = size; i-- > 0;) {
        v = v << 8 | b[i];
    }
    return v;
}

// The value's width is the metadata's own size, so the same call reads 4-byte and 8-byte records.
// A missing record fails the test and reads as 0, without dereferencing the null pointer.
std::uint64_t meta_word(ldr::loaded_file *f, std::uint16_t type) {
    ldr::file_meta *m = ldr::find_file_meta(f, type);
    EXPECT_NE(m, nullptr) << "metadata " << type;
    std::uint64_t v = 0;
    for (std::size_t i = m != nullptr ? m->size : 0; i-- > 0;) {
        v = v << 8 | m->data[i];
    }
    return v;
}

struct LoadedImages : testing::Test {
    void SetUp() override {
        std::string disk = (fs::path(LDR_FIXTURE_DIR) / "elf.img").string();
        // A fatal failure in any of these steps ends SetUp and keeps the test body from running,
        // so no test works on a half-started loader.
        ASSERT_EQ(sim::start({"--disk", disk.c_str()}), 0);
        ldr::probe_memory_size();
        ldr::place_heap();
        ASSERT_EQ(ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE), 0);
        ldr::init_drivers();
        // The paths the tests load name no device, so the simulated disk is made the current
        // device beforehand.
        ASSERT_EQ(ldr::setenv("currdev", "disk0:", 1), 0);
    }
    // Also runs after an assertion has ended a test midway, so files it left loaded do not stay
    // behind for the next one.
    void TearDown() override { run("unload"); }

    // Looks the command up by name in the loader's command table and calls its handler as a
    // command line would. The handler takes writable strings, hence the local copies; a name is
    // cut at 15 characters and an argument at 127. The handler's result is dropped, so callers
    // have to look at what the command left behind.
    static void run(const char *name, const char *argument = nullptr) {
        char command[16];
        std::snprintf(command, sizeof command, "%s", name);
        char path[128] = "";
        if (argument != nullptr) {
            std::snprintf(path, sizeof path, "%s", argument);
        }
        char *argv[] = {command, path, nullptr};
        for (std::size_t i = 0; i < ldr::command_set_count; i++) {
            if (std::strcmp(ldr::command_set[i]->name, name) == 0) {
                (void)ldr::command_set[i]->handler(argument != nullptr ? 2 : 1, argv);
            }
        }
    }
    // The file loaded last under `path`.
    static ldr::loaded_file *load(const char *path) {
        run("load", path);
        // A failed load shows up here as a missing entry. The null is still returned after the
        // failure is recorded, so callers assert on it before using the file.
        ldr::loaded_file *f = ldr::find_loaded_file(path, nullptr);
        EXPECT_NE(f, nullptr) << path;
        return f;
    }
};

// Segments with their zero fill at the image's place (the kernel's address less its high
// offset, a module's where it was put), then the two tables behind the highest segment, each
// after its size word and aligned to a word.
void expect_executable(ldr::loaded_file *f, const elf_file &elf, std::uint64_t offset) {
    std::uint64_t highest = 0;
    for (std::size_t i = 0; i < elf.phnum(); i++) {
        elf_file::segment s = elf.program_header(i);
        if (s.type != PT_LOAD) {
            continue;
        }
        // For a kernel the offset is a negative number in unsigned form, and the sum wraps to the
        // physical place.
        std::uint64_t at = s.vaddr + offset;
        EXPECT_EQ(kernel_bytes(at, s.filesz), elf.slice(s.offset, s.filesz)) << "segment " << i;
        // A vector built from a size alone is all zeros, so it stands for the part of the segment
        // that has no bytes in the file. Where both sizes are equal the two sides are empty.
        EXPECT_EQ(kernel_bytes(at + s.filesz, s.memsz - s.filesz),
                  std::vector<std::uint8_t>(s.memsz - s.filesz))
            << "zero fill of segment " << i;
        // The end includes the zero fill, and the maximum is taken because the tables go behind
        // the highest segment, whatever its position in the header table.
        highest = std::max(highest, at + s.memsz);
    }
    // The start is rounded to 4 for both classes, 0x1001 becoming 0x1004; only the steps after it
    // round to the file's own word.
    std::uint64_t symbols = (highest + 3) & ~std::uint64_t{3};
    EXPECT_EQ(meta_word(f, ldr::MD_SYMTAB_START), symbols);
    // Index 0 can mean "none found" because ELF reserves section 0 as a null entry.
    std::size_t symtab = 0;
    for (std::size_t i = 0; i < elf.shnum(); i++) {
        if (elf.section_header(i).type == SHT_SYMTAB) {
            symtab = i;
        }
    }
    ASSERT_NE(symtab, 0u);
    std::uint64_t at = symbols;
    // A symbol table's link field is the index of its string table, which gives the second section
    // to check without searching for it.
    for (std::size_t i : {symtab, std::size_t{elf.section_header(symtab).link}}) {
        elf_file::section s = elf.section_header(i);
        EXPECT_EQ(kernel_word(at, elf.word()), s.size) << "size word of section " << i;
        at += elf.word();
        EXPECT_EQ(kernel_bytes(at, s.size), elf.slice(s.offset, s.size)) << "section " << i;
        // Rounds up to the next word: from 0x2001 a 32-bit file goes on at 0x2004, a 64-bit one at
        // 0x2008. The rounding after the second table counts too, since the end metadata is
        // compared with the result.
        at = (at + s.size + elf.word() - 1) & ~std::uint64_t{elf.word() - 1};
    }
    EXPECT_EQ(meta_word(f, ldr::MD_SYMTAB_END), at);
    // The file's size covers the tables and their last padding, not just its segments. The address
    // is widened first so that the sum cannot wrap at 32 bits.
    EXPECT_EQ(std::uint64_t{f->address} + f->size, at);
}

TEST_F(LoadedImages, KernelsAndModules) {
    struct kernel_case {
        const char *kernel;
        std::uint64_t high_offset; // what the entry address's top bits take away
    };
    for (kernel_case c : {kernel_case{"/boot/kernel/kernel", 0xC0000000},
                          kernel_case{"/boot/kernel64/kernel", 0xFFFFFFFF80000000}}) {
        SCOPED_TRACE(c.kernel);
        // The +1 drops the leading slash; joining an absolute path to tree would discard tree and
        // read from the host's root.
        elf_file kernel(tree / (c.kernel + 1));
        // Confirms that the fixture is linked where the case says, by comparing bits 24 to 31 of
        // the entry address: 0xC0 for the first kernel, 0x80 for the second.
        ASSERT_EQ(kernel.entry() & 0xFF000000 & ~std::uint64_t{0xFFF}, c.high_offset & 0xFF000000);
        ldr::loaded_file *k = load(c.kernel);
        ASSERT_NE(k, nullptr);
        // Subtracts the high offset by wrapping: for the 64-bit kernel the offset becomes
        // 0x80000000, and a segment at 0xFFFFFFFF80100000 would be looked for at 0x100000.
        expect_executable(k, kernel, std::uint64_t{0} - c.high_offset);
        ldr::loaded_file *m = load("/boot/kernel/foo.ko");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->address % 4096, 0u);
        // A module's segment addresses are relative to its base, so the address it was given
        // serves directly as the offset.
        expect_executable(m, elf_file(tree / "boot/kernel/foo.ko"), m->address);
        run("unload");
    }
}

// Sections at their load addresses as the handed-on table says, NOBITS ones zero, the table
// otherwise the file's own.
void expect_object(ldr::loaded_file *f, const elf_file &elf) {
    ldr::file_meta *m = ldr::find_file_meta(f, ldr::MD_SECTION_HEADERS);
    ASSERT_NE(m, nullptr);
    // This has to be fatal: the loop below reads m->data through raw pointers, for as many entries
    // as the file has sections.
    ASSERT_EQ(m->size, elf.shnum() * elf.shdr_size());
    std::size_t placed = 0;
    for (std::size_t i = 0; i < elf.shnum(); i++) {
        elf_file::section original = elf.section_header(i);
        elf_file::section loaded = elf.section_header(i, m->data);
        std::vector<std::uint8_t> file_entry =
            elf.slice(elf.shoff() + i * elf.shdr_size(), elf.shdr_size());
        std::vector<std::uint8_t> handed_on(m->data + i * elf.shdr_size(),
                                            m->data + (i + 1) * elf.shdr_size());
        // The load address is the one field that may differ, so it is cleared in both copies
        // before they are compared; a change to any other field fails.
        std::size_t addr_at = elf.wide ? 16 : 12;
        std::fill_n(file_entry.begin() + addr_at, elf.word(), 0);
        std::fill_n(handed_on.begin() + addr_at, elf.word(), 0);
        EXPECT_EQ(handed_on, file_entry) << "section header " << i;
        // Address 0 marks a section that was not given a place in memory. Its header has been
        // compared above, but there are no bytes to look at.
        if (loaded.addr == 0) {
            continue;
        }
        placed++;
        EXPECT_GE(loaded.addr, f->address);
        EXPECT_LE(loaded.addr + loaded.size, std::uint64_t{f->address} + f->size);
        EXPECT_EQ(kernel_bytes(loaded.addr, loaded.size),
                  original.type == SHT_NOBITS ? std::vector<std::uint8_t>(original.size)
                                              : elf.slice(original.offset, original.size))
            << "section " << i;
    }
    // Without a minimum, a table whose addresses were all left at 0 would skip each content check
    // and pass.
    EXPECT_GE(placed, 4u);
}

TEST_F(LoadedImages, ObjectModules) {
    struct object_case {
        const char *kernel, *object;
    };
    for (object_case c : {object_case{"/boot/kernel/kernel", "/boot/kernel/objmod.ko"},
                          object_case{"/boot/kernel/kernel", "/boot/reverse.ko"},
                          object_case{"/boot/kernel/kernel", "/boot/align0.ko"},
                          object_case{"/boot/kernel64/kernel", "/boot/kernel64/objmod.ko"}}) {
        SCOPED_TRACE(c.object);
        ASSERT_NE(load(c.kernel), nullptr);
        ldr::loaded_file *f = load(c.object);
        ASSERT_NE(f, nullptr);
        expect_object(f, elf_file(tree / (c.object + 1)));
        run("unload");
    }
}

} // namespace
