// Dnodes and the reads of an object's bytes through its block tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/zfs/spa.h"

namespace ldr {

inline constexpr std::size_t DNODE_SIZE = 512;
inline constexpr std::size_t DNODE_INDIRECT_SHIFT_OFFSET = 1;
inline constexpr std::size_t DNODE_LEVELS_OFFSET = 2;
inline constexpr std::size_t DNODE_NBLKPTR_OFFSET = 3;
inline constexpr std::size_t DNODE_BONUS_TYPE_OFFSET = 4;
inline constexpr std::size_t DNODE_FLAGS_OFFSET = 7;
inline constexpr std::size_t DNODE_DATA_SECTORS_OFFSET = 8;
inline constexpr std::size_t DNODE_BONUS_LENGTH_OFFSET = 10;
inline constexpr std::size_t DNODE_MAX_BLOCK_OFFSET = 16;
inline constexpr std::size_t DNODE_BLKPTR_OFFSET = 64;
inline constexpr std::size_t DNODE_SPILL_OFFSET = 384;
inline constexpr std::uint8_t DNODE_FLAG_SPILL = 4;

// The object set's meta dnode and type.
inline constexpr std::size_t OBJSET_TYPE_OFFSET = 704;
inline constexpr std::uint64_t OBJSET_TYPE_FILESYSTEM = 2;

// The data block size of the object, in bytes.
std::size_t dnode_block_size(const std::uint8_t *dnode);

// The bonus area of the dnode: 0 and its place and length, or EIO when the dnode's counts put
// it outside the dnode.
[[nodiscard]] int dnode_bonus(const std::uint8_t *dnode, const std::uint8_t **bonus,
                              std::size_t *length);

// Reads `length` bytes at byte `offset` of the object `dnode` describes, through the one-block
// cache. 0 or the block read's error; EIO for a block past the object or a tree the dnode's
// fields make impossible.
[[nodiscard]] int object_read(const zfs_pool *pool, const std::uint8_t *dnode, std::uint64_t offset,
                              void *buffer, std::size_t length);

// Reads the dnode of object `object` of the object set `objset` into `dnode`.
[[nodiscard]] int dnode_fetch(const zfs_pool *pool, const std::uint8_t *objset,
                              std::uint64_t object, std::uint8_t *dnode);

// Forgets the cached block (at every close).
void object_cache_forget();

} // namespace ldr
