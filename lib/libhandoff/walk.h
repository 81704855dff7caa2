// The decoder's walk over the handoff: the records it knows, memory access in little-endian
// order, and what the module-information stream says about the kernel, which the rest of the
// walk checks against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libhandoff/handoff.h"
#include "lib/libhandoff/printer.h"

namespace handoff {

inline constexpr std::uint64_t PAGE_SIZE = 4096;

// Module-information record kinds; a metadata record is MI_METADATA with the metadata type.
inline constexpr std::uint32_t MI_END = 0x0000;
inline constexpr std::uint32_t MI_NAME = 0x0001;
inline constexpr std::uint32_t MI_TYPE = 0x0002;
inline constexpr std::uint32_t MI_ADDR = 0x0003;
inline constexpr std::uint32_t MI_SIZE = 0x0004;
inline constexpr std::uint32_t MI_ARGS = 0x0006;
inline constexpr std::uint32_t MI_METADATA = 0x8000;

inline constexpr std::uint32_t MD_ELF_HEADER = 0x0002;
inline constexpr std::uint32_t MD_SYMTAB_START = 0x0003;
inline constexpr std::uint32_t MD_SYMTAB_END = 0x0004;
inline constexpr std::uint32_t MD_DYNAMIC = 0x0005;
inline constexpr std::uint32_t MD_ENVIRONMENT = 0x0006;
inline constexpr std::uint32_t MD_HOWTO = 0x0007;
inline constexpr std::uint32_t MD_KERNEL_END = 0x0008;
inline constexpr std::uint32_t MD_SECTION_HEADERS = 0x0009;
inline constexpr std::uint32_t MD_SMAP = 0x1001;
inline constexpr std::uint32_t MD_SMAP_XATTR = 0x1002;

// Reads through the reader, little-endian.
struct memory {
    const memory_reader &reader;

    bool bytes(std::uint64_t address, void *buffer, std::size_t length) const {
        return reader.read(reader.context, address, buffer, length);
    }
    bool u32(std::uint64_t address, std::uint32_t &value) const;
    bool u64(std::uint64_t address, std::uint64_t &value) const;
};

std::uint32_t le32(const std::uint8_t *p);
std::uint64_t le64(const std::uint8_t *p);
std::uint16_t le16(const std::uint8_t *p);

inline std::uint64_t round_page(std::uint64_t value) {
    return (value + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
}

// What the stream said about the first file (the kernel) and about the files together.
struct stream_facts {
    bool terminated = false;
    std::uint64_t end = 0;       // first byte past the end record
    std::uint64_t files_end = 0; // highest address + size over all files
    bool has_kernel = false;     // a first file with an address and a size
    std::uint64_t kernel_address = 0;
    std::uint64_t kernel_size = 0;
    bool has_entry = false; // from the kernel's ELF header
    std::uint64_t elf_entry = 0;
    bool has_howto = false;
    std::uint32_t howto = 0;
    bool has_environment = false;
    std::uint64_t environment = 0;
    bool has_kernel_end = false;
    std::uint64_t kernel_end = 0;
    std::uint64_t symtab_start = 0;
    std::uint64_t symtab_end = 0;
};

// Walks the stream at `start` up to `limit` with records padded to `width` (4 or 8) bytes.
// Shows each file and its records when `p` is not null; fills `facts` either way.
void walk_stream(const memory &m, printer *p, std::uint64_t start, std::uint64_t limit,
                 unsigned width, stream_facts &facts);

// The letters of a boot-flags word, "-" first, or "" when it has none.
void howto_letters(std::uint32_t howto, char out[16]);

// The amd64 entry's page tables and descriptor table.
void check_paging(const memory &m, printer &p, const kernel_entry &entry,
                  const stream_facts &facts);

} // namespace handoff
