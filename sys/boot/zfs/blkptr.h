// Block pointers and the one operation through which pool data is read: the block a pointer
// describes, tried copy by copy, checked and decompressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "sys/boot/zfs/spa.h"

namespace ldr {

inline constexpr std::size_t BLKPTR_SIZE = 128;
inline constexpr int BP_NDVAS = 3;
inline constexpr std::size_t DVA_SIZE = 16;
inline constexpr std::size_t BP_PROPERTIES_OFFSET = 48;
inline constexpr std::size_t BP_PHYSICAL_BIRTH_OFFSET = 72;
inline constexpr std::size_t BP_BIRTH_OFFSET = 80;
inline constexpr std::size_t BP_CHECKSUM_OFFSET = 96;
inline constexpr std::size_t SPA_MINBLOCKSIZE = 512;

// No block of these pool versions is larger; a pointer that says otherwise is damaged, and
// taking its size at its word would exhaust the temporary area.
inline constexpr std::size_t SPA_MAXBLOCKSIZE = 128 * 1024;
// Allocation units of a vdev: from a 512-byte sector to 8 KiB, what the disks of a PC have
// with room to spare. Larger units would let the buffers of one read outgrow the temporary
// area.
inline constexpr std::uint32_t ASHIFT_MIN = 9;
inline constexpr std::uint32_t ASHIFT_MAX = 13;

// A gang header: three block pointers whose blocks, one after another, make the block.
inline constexpr std::size_t GANG_HEADER_SIZE = 512;
inline constexpr int GANG_BLKPTRS = 3;

// DVA `d` (0 to 2): the top-level vdev's id, the byte offset in its data, the gang flag.
inline std::uint64_t dva_vdev(const std::uint8_t *bp, int d) {
    return le64dec(bp + DVA_SIZE * d) >> 32;
}
inline std::uint64_t dva_offset(const std::uint8_t *bp, int d) {
    return (le64dec(bp + DVA_SIZE * d + 8) & ~(std::uint64_t{1} << 63)) * SPA_MINBLOCKSIZE;
}
inline bool dva_gang(const std::uint8_t *bp, int d) {
    return le64dec(bp + DVA_SIZE * d + 8) >> 63 != 0;
}
inline bool dva_empty(const std::uint8_t *bp, int d) {
    return le64dec(bp + DVA_SIZE * d) == 0 && le64dec(bp + DVA_SIZE * d + 8) == 0;
}

// The compression (an index of the compression table) and checksum (of the checksum table).
inline unsigned bp_compression(const std::uint8_t *bp) {
    return le64dec(bp + BP_PROPERTIES_OFFSET) >> 32 & 0xFF;
}
inline unsigned bp_checksum_type(const std::uint8_t *bp) {
    return le64dec(bp + BP_PROPERTIES_OFFSET) >> 40 & 0xFF;
}
inline std::uint64_t bp_physical_birth(const std::uint8_t *bp) {
    return le64dec(bp + BP_PHYSICAL_BIRTH_OFFSET);
}
inline std::uint64_t bp_birth(const std::uint8_t *bp) {
    return le64dec(bp + BP_BIRTH_OFFSET);
}
inline std::uint64_t bp_checksum_word(const std::uint8_t *bp, int k) {
    return le64dec(bp + BP_CHECKSUM_OFFSET + 8 * k);
}

// Logical size in bytes (0 for a hole) and physical size in bytes.
inline std::size_t bp_lsize(const std::uint8_t *bp) {
    if (le64dec(bp + BP_BIRTH_OFFSET) == 0)
        return 0;
    return ((le64dec(bp + BP_PROPERTIES_OFFSET) & 0xFFFF) + 1) * SPA_MINBLOCKSIZE;
}
inline std::size_t bp_psize(const std::uint8_t *bp) {
    return ((le64dec(bp + BP_PROPERTIES_OFFSET) >> 16 & 0xFFFF) + 1) * SPA_MINBLOCKSIZE;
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
