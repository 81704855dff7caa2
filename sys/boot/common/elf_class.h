// The two ELF classes the loaders read, described once: record sizes, field offsets that differ
// between them, and the word accessor of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"

namespace ldr {

// Describes ELF records by number so that one template body can serve both 32-bit and 64-bit
// files. A loader takes one of the two class structs as its parameter C, finds fields at byte
// offsets such as C::p_offset, and reads word-sized fields through C::read_word, which widens them
// to 64 bits so that address arithmetic is the same for both. Fields of equal width in both
// classes are decoded directly with le16dec or le32dec. The structs hold constants and static
// functions only, so there is no state to set up.
inline constexpr std::uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
inline constexpr std::uint16_t ET_REL = 1;
inline constexpr std::uint16_t ET_EXEC = 2;
inline constexpr std::uint16_t ET_DYN = 3;
inline constexpr std::uint32_t PT_LOAD = 1;
inline constexpr std::uint32_t PT_DYNAMIC = 2;
inline constexpr std::uint32_t PF_W = 2;
inline constexpr std::uint32_t SHT_PROGBITS = 1;
inline constexpr std::uint32_t SHT_SYMTAB = 2;
inline constexpr std::uint32_t SHT_STRTAB = 3;
inline constexpr std::uint32_t SHT_RELA = 4;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHT_REL = 9;
inline constexpr std::uint32_t R_RELATIVE_ABSOLUTE = 1; // R_386_32 and R_X86_64_64
inline constexpr std::uint32_t R_RELATIVE = 8;          // R_386_RELATIVE and R_X86_64_RELATIVE
// The entry shape passed to elf_relocate: a REL entry has no addend field, a RELA entry carries
// one.
inline constexpr int ELF_REL = 1;
inline constexpr int ELF_RELA = 2;
// Must stay a power of two, because the loaders round addresses with ~(PAGE_SIZE - 1).
inline constexpr std::uint32_t PAGE_SIZE = 4096;

struct elf32_class {
    static constexpr const char *prefix = "elf32";
    static constexpr std::uint8_t ident_class = 1;
    static constexpr std::uint16_t machine = 3;
    static constexpr std::size_t word = 4;
    static constexpr std::size_t header_size = 52;
    static constexpr std::size_t phdr_size = 32;
    static constexpr std::size_t shdr_size = 40;
    static constexpr std::size_t dyn_size = 8;
    static constexpr std::size_t sym_size = 16;
    static constexpr std::size_t rel_size = 8;
    static constexpr std::size_t rela_size = 12;
    // Selects the part of a kernel's link address to strip: 0xC0400000 & 0xFF000000 is 0xC0000000,
    // which leaves a load address of 0x400000.
    static constexpr std::uint64_t kernel_mask = 0xFF000000;
    // Program header fields.
    static constexpr std::size_t p_offset = 4, p_vaddr = 8, p_filesz = 16, p_memsz = 20,
                                 p_flags = 24;
    // Section header fields.
    static constexpr std::size_t sh_type = 4, sh_addr = 12, sh_offset = 16, sh_size = 20,
                                 sh_link = 24, sh_info = 28, sh_addralign = 32;
    // Symbol fields.
    static constexpr std::size_t st_name = 0, st_value = 4, st_info = 12, st_shndx = 14;
    static constexpr std::uint64_t read_word(const std::uint8_t *p) { return le32dec(p); }
    // Drops the upper half on purpose: sums made with a negative 64-bit offset come out right
    // modulo 2^32.
    static constexpr void write_word(std::uint8_t *p, std::uint64_t v) {
        le32enc(p, static_cast<std::uint32_t>(v));
    }
    // The low byte is the type and the rest the symbol index: info 0x501 is type 1, symbol 5.
    static constexpr std::uint32_t rel_type(std::uint64_t info) { return info & 0xFF; }
    static constexpr std::uint32_t rel_symbol(std::uint64_t info) {
        return static_cast<std::uint32_t>(info >> 8);
    }
};

// Member names must match elf32_class, since the templates use either. The offsets are not scaled
// copies: p_flags, st_info and st_shndx sit earlier here.
struct elf64_class {
    static constexpr const char *prefix = "elf64";
    static constexpr std::uint8_t ident_class = 2;
    static constexpr std::uint16_t machine = 62;
    static constexpr std::size_t word = 8;
    static constexpr std::size_t header_size = 64;
    static constexpr std::size_t phdr_size = 56;
    static constexpr std::size_t shdr_size = 64;
    static constexpr std::size_t dyn_size = 16;
    static constexpr std::size_t sym_size = 24;
    static constexpr std::size_t rel_size = 16;
    static constexpr std::size_t rela_size = 24;
    // 0xFFFFFFFF80200000 masks to 0xFFFFFFFF80000000, leaving 0x200000.
    static constexpr std::uint64_t kernel_mask = 0xFFFFFFFFFF000000;
    static constexpr std::size_t p_offset = 8, p_vaddr = 16, p_filesz = 32, p_memsz = 40,
                                 p_flags = 4;
    static constexpr std::size_t sh_type = 4, sh_addr = 16, sh_offset = 24, sh_size = 32,
                                 sh_link = 40, sh_info = 44, sh_addralign = 48;
    static constexpr std::size_t st_name = 0, st_value = 8, st_info = 4, st_shndx = 6;
    static constexpr std::uint64_t read_word(const std::uint8_t *p) { return le64dec(p); }
    static constexpr void write_word(std::uint8_t *p, std::uint64_t v) { le64enc(p, v); }
    // Here the split is at bit 32: info 0x500000001 is type 1, symbol 5.
    static constexpr std::uint32_t rel_type(std::uint64_t info) {
        return static_cast<std::uint32_t>(info);
    }
    static constexpr std::uint32_t rel_symbol(std::uint64_t info) {
        return static_cast<std::uint32_t>(info >> 32);
    }
};

// Header fields common to both classes; those after the entry address move with the word size.
inline constexpr std::size_t E_TYPE = 16, E_MACHINE = 18, E_VERSION = 20, E_ENTRY = 24;
// 28 for elf32, 32 for elf64.
template <typename C>
inline constexpr std::size_t e_phoff = E_ENTRY + C::word;
template <typename C>
inline constexpr std::size_t e_shoff = E_ENTRY + 2 * C::word;
// Past the three words lie 8 bytes of flags and sizes, giving 44 for elf32 and 56 for elf64.
template <typename C>
inline constexpr std::size_t e_phnum = E_ENTRY + 3 * C::word + 8;
template <typename C>
inline constexpr std::size_t e_shentsize = E_ENTRY + 3 * C::word + 10;
template <typename C>
inline constexpr std::size_t e_shnum = E_ENTRY + 3 * C::word + 12;
template <typename C>
inline constexpr std::size_t e_shstrndx = E_ENTRY + 3 * C::word + 14;

} // namespace ldr
