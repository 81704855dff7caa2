// The four 64-bit words a block checksum routine gives, as block pointers and embedded trailers
// carry them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct zio_cksum {
    std::uint64_t word[4];
};

// A checksum routine over `size` bytes of `data`.
using checksum_routine = void (*)(const std::uint8_t *data, std::size_t size, zio_cksum *out);

} // namespace ldr
