// Block pointers and the one operation through which pool data is read: the block a pointer
// describes, tried copy by copy, checked and decompressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/zfs/spa.h"

namespace ldr {

inline constexpr std::size_t BLKPTR_SIZE = 128;

// Reads the block `bp` describes into `destination`, which receives lsize bytes (psize for an
// uncompressed block). 0, or the last copy's error (EIO when no copy was usable) after
// printing the all-copies message.
[[nodiscard]] int block_read(const zfs_pool *pool, const std::uint8_t *bp, void *destination);

// 0 if the psize bytes at `data` match the pointer's checksum, EIO if not, EINVAL for a
// checksum type without routines. `offset` is the device offset the label checksum covers.
[[nodiscard]] int checksum_verify(const std::uint8_t *bp, std::uint8_t *data, std::uint64_t offset);

} // namespace ldr
