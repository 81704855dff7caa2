// Block pointers and the one operation through which pool data is read: the block a pointer
// describes, tried copy by copy, checked and decompressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/spa.h"

namespace ldr {

inline constexpr std::size_t BLKPTR_SIZE = 128;
inline constexpr std::size_t BP_PROPERTIES_OFFSET = 48;
inline constexpr std::size_t BP_BIRTH_OFFSET = 80;

// Logical size in bytes (0 for a hole) and physical size in bytes.
inline std::size_t bp_lsize(const std::uint8_t *bp) {
    if (le64dec(bp + BP_BIRTH_OFFSET) == 0)
        return 0;
    return ((le64dec(bp + BP_PROPERTIES_OFFSET) & 0xFFFF) + 1) * 512;
}
inline std::size_t bp_psize(const std::uint8_t *bp) {
    return ((le64dec(bp + BP_PROPERTIES_OFFSET) >> 16 & 0xFFFF) + 1) * 512;
}

// Reads the block `bp` describes into `destination`, which receives lsize bytes (psize for an
// uncompressed block) and has room for `size`: a block that would not fit is not read. 0, or
// the last copy's error (EIO when no copy was usable) after printing the all-copies message.
[[nodiscard]] int block_read(const zfs_pool *pool, const std::uint8_t *bp, void *destination,
                             std::size_t size);

// 0 if the psize bytes at `data` match the pointer's checksum, EIO if not, EINVAL for a
// checksum type without routines. `offset` is the device offset the label checksum covers.
[[nodiscard]] int checksum_verify(const std::uint8_t *bp, std::uint8_t *data, std::uint64_t offset);

} // namespace ldr
