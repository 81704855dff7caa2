// Decompressors of ZFS blocks and the table of compression values that block pointers name.
// Each decompressor keeps strictly inside both of its buffers: a stream that would read past
// its source or write outside its destination fails the block instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// Fills exactly `dst_len` bytes of `dst` from the `src_len` bytes of `src`; 0, or ERR_IO for a
// stream that does not decode to exactly that many bytes. `level` is the table's level.
using decompress_routine = int (*)(const std::uint8_t *src, std::uint8_t *dst, std::size_t src_len,
                                   std::size_t dst_len, int level);

[[nodiscard]] int lzjb_decompress(const std::uint8_t *src, std::uint8_t *dst, std::size_t src_len,
                                  std::size_t dst_len, int level);
// `level` is the longest literal run (64 as ZFS writes it).
[[nodiscard]] int zle_decompress(const std::uint8_t *src, std::uint8_t *dst, std::size_t src_len,
                                 std::size_t dst_len, int level);

// A block of this compression is used as read.
inline constexpr unsigned ZIO_COMPRESS_OFF = 2;
inline constexpr unsigned ZIO_COMPRESS_FUNCTIONS = 15;

struct zio_compress_info {
    decompress_routine decompress; // null: blocks of this value are not read
    int level;
    const char *name;
};

extern const zio_compress_info zio_compress_table[ZIO_COMPRESS_FUNCTIONS];

} // namespace ldr
