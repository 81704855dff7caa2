// What the LZJB and ZLE targets share: the input is the size of the block (a 32-bit
// little-endian word, cut to 128 KiB) and the stream, each decoded into a buffer of exactly
// its size, so that any read or write past either shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sys/boot/zfs/zio_compress.h"

namespace fuzz {

inline void decompress(ldr::decompress_routine routine, int level, const std::uint8_t *data,
                       std::size_t size) {
    if (size < 4) {
        return;
    }
    std::size_t block =
        (data[0] | data[1] << 8 | data[2] << 16 | std::size_t{data[3]} << 24) % (128 * 1024 + 1);
    std::vector<std::uint8_t> source(data + 4, data + size);
    std::vector<std::uint8_t> out(block);
    (void)routine(source.data(), out.data(), source.size(), out.size(), level);
}

} // namespace fuzz
