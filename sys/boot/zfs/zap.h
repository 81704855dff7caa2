// ZAP objects, the name/value maps of ZFS (directories, the object directory, properties):
// lookup by name, and the layout facts their listing needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/zfs/spa.h"

namespace ldr {

inline constexpr std::uint64_t ZAP_BLOCK_MICRO = 0x8000000000000003;
inline constexpr std::uint64_t ZAP_BLOCK_HEADER = 0x8000000000000001;
inline constexpr std::size_t ZAP_MICRO_ENTRY_SIZE = 64;
inline constexpr std::size_t ZAP_MICRO_NAME_OFFSET = 14;
inline constexpr std::size_t ZAP_MICRO_NAME_SIZE = 50;
inline constexpr std::size_t ZAP_LEAF_COUNT_OFFSET = 64;

// Builds the name-hash table (once).
void zap_crc64_init();

// The value of `name` in the ZAP object `dnode`: 0, ENOENT when absent, EIO when the object's
// blocks are unreadable or malformed.
[[nodiscard]] int zap_find_value(const zfs_pool *pool, const std::uint8_t *dnode, const char *name,
                                 std::uint64_t *value);

// A fat-ZAP leaf block of `block_size` bytes, read in place.
struct zap_leaf {
    const std::uint8_t *block;
    std::size_t block_size;
    std::uint32_t hash_entries; // 2^(bs - 5)
    std::uint32_t chunks;       // number of 24-byte chunks
};

// The leaf view of `block`: false when the size is no power of two a leaf can have.
bool zap_leaf_of(const std::uint8_t *block, std::size_t block_size, zap_leaf *leaf);
// Chunk `chunk` of the leaf, or null when the number is past the leaf's chunks.
const std::uint8_t *zap_leaf_chunk(const zap_leaf &leaf, std::uint32_t chunk);
inline constexpr std::uint8_t ZAP_CHUNK_ENTRY = 252;
inline constexpr std::size_t ZAP_ARRAY_BYTES = 21;
// Copies the name of entry chunk `entry` into `name` (at most `size` - 1 bytes, always
// NUL-terminated); false if its array chain leaves the leaf.
bool zap_leaf_name(const zap_leaf &leaf, const std::uint8_t *entry, char *name, std::size_t size);
// The entry's value: the first 8 bytes of its value chunk, big-endian; false if the chunk is
// past the leaf.
bool zap_leaf_value(const zap_leaf &leaf, const std::uint8_t *entry, std::uint64_t *value);

} // namespace ldr
