// Decompressors of ZFS blocks. Each keeps strictly inside both of its buffers: a stream that
// would read past its source or write outside its destination fails the block instead.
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

} // namespace ldr
