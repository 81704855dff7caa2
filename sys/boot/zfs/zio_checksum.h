// Block checksums: the four 64-bit words a routine gives, and the table of checksum types
// that block pointers name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct zio_cksum {
    std::uint64_t word[4];
};

// A checksum routine over `size` bytes of `data`.
using checksum_routine = void (*)(const std::uint8_t *data, std::size_t size, zio_cksum *out);

// Checksum types that the reader treats apart.
inline constexpr unsigned ZIO_CHECKSUM_LABEL = 3;
inline constexpr unsigned ZIO_CHECKSUM_GANG_HEADER = 4;
inline constexpr unsigned ZIO_CHECKSUM_FUNCTIONS = 10;

// The trailer of a block whose checksum is embedded in it: the magic, then the four words.
inline constexpr std::size_t ZIO_EMBEDDED_TRAILER_SIZE = 40;
inline constexpr std::uint64_t ZIO_EMBEDDED_MAGIC = 0x0210da7ab10c7a11;

struct zio_checksum_info {
    checksum_routine native;   // null: the type cannot be verified
    checksum_routine byteswap; // the same over words of the other byte order
    bool embedded;             // the checksum is in the block's trailer, not in the pointer
    const char *name;
};

extern const zio_checksum_info zio_checksum_table[ZIO_CHECKSUM_FUNCTIONS];

} // namespace ldr
