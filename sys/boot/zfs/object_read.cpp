// Objects' bytes: the descent from a dnode's block pointers to its data blocks, one block kept.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/dnode.h"

namespace ldr {

namespace {

constexpr std::uint32_t BLKPTR_SHIFT = 7; // log2 of the block pointer's size

// The cached block: the pool and dnode it belongs to (by content, so a buffer holding another
// dnode never hits), and its block number.
struct object_cache {
    bool valid;
    const zfs_pool *pool;
    std::uint8_t dnode[DNODE_SIZE];
    std::uint64_t block;
};
object_cache cache;

// The cheap comparisons come first; the 512-byte dnode comparison runs when they all match.
bool cache_holds(const zfs_pool *pool, const std::uint8_t *dnode, std::uint64_t block) {
    return cache.valid && cache.pool == pool && cache.block == block &&
           memcmp(cache.dnode, dnode, DNODE_SIZE) == 0;
}

// Reads the block `bp` into the cache buffer. A copy first: `bp` may lie in that buffer.
int cache_fill(const zfs_pool *pool, const std::uint8_t *bp) {
    std::uint8_t copy[BLKPTR_SIZE];
    memcpy(copy, bp, BLKPTR_SIZE);
    // The buffer is about to be overwritten, so its old description must go first. It stays
    // invalid after a failed read and while it holds an indirect block; block_fetch sets it again
    // once the data block is in.
    cache.valid = false;
    return block_read(pool, copy, zfs_cache_buffer, ZFS_CACHE_BUFFER_SIZE);
}

// Brings data block `block` of the object into the cache buffer.
int block_fetch(const zfs_pool *pool, const std::uint8_t *dnode, std::uint64_t block) {
    std::uint32_t indirect_shift = dnode[DNODE_INDIRECT_SHIFT_OFFSET];
    std::uint32_t levels = dnode[DNODE_LEVELS_OFFSET];
    std::uint32_t nblkptr = dnode[DNODE_NBLKPTR_OFFSET];
    if (levels == 0 || nblkptr == 0 || nblkptr > 3)
        return ERR_IO;
    if (levels > 1 && (indirect_shift <= BLKPTR_SHIFT ||
                       (std::size_t{1} << indirect_shift) > ZFS_CACHE_BUFFER_SIZE))
        return ERR_IO;
    // The base-2 logarithm of the pointers in one indirect block: a shift of 14 gives 14 - 7 = 7,
    // or 128 pointers.
    std::uint32_t per_level = levels > 1 ? indirect_shift - BLKPTR_SHIFT : 0;
    std::uint64_t shift = static_cast<std::uint64_t>(levels - 1) * per_level;
    // The high bits of the block number choose a pointer in the dnode. With 3 levels and 7 bits
    // per level, shift is 14 and block 20000 gives top = 1, so the dnode needs at least two
    // pointers. Shifting a 64-bit value by 64 or more is undefined, hence the explicit 0.
    std::uint64_t top = shift >= 64 ? 0 : block >> shift;
    if (top >= nblkptr)
        return ERR_IO;
    int error = cache_fill(pool, dnode + DNODE_BLKPTR_OFFSET + top * BLKPTR_SIZE);
    // Each pass picks a pointer from the indirect block in the buffer and replaces that block with
    // the one it points to. Block 20000 of the example takes index 28, then index 32, and the data
    // block is in the buffer when the loop ends.
    for (std::uint32_t level = levels - 1; error == 0 && level > 0; level--) {
        shift -= per_level;
        std::uint64_t index =
            (shift >= 64 ? 0 : block >> shift) & ((std::uint64_t{1} << per_level) - 1);
        error = cache_fill(pool, zfs_cache_buffer + index * BLKPTR_SIZE);
    }
    if (error != 0)
        return error;
    // Reached when the buffer holds the data block itself, so the tag and its contents agree.
    cache.valid = true;
    cache.pool = pool;
    memcpy(cache.dnode, dnode, DNODE_SIZE);
    cache.block = block;
    return 0;
}

} // namespace

std::size_t dnode_block_size(const std::uint8_t *dnode) {
    return static_cast<std::size_t>(le16dec(dnode + DNODE_DATA_SECTORS_OFFSET)) * 512;
}

// The bonus area starts after the block pointers and ends at the spill pointer, if there is one,
// or at the dnode's end. One pointer puts it at 64 + 128 = 192, leaving 320 bytes, or 192 with a
// spill. A dnode without block pointers is refused.
int dnode_bonus(const std::uint8_t *dnode, const std::uint8_t **bonus, std::size_t *length) {
    std::size_t nblkptr = dnode[DNODE_NBLKPTR_OFFSET];
    std::size_t offset = DNODE_BLKPTR_OFFSET + nblkptr * BLKPTR_SIZE;
    std::size_t end =
        (dnode[DNODE_FLAGS_OFFSET] & DNODE_FLAG_SPILL) ? DNODE_SPILL_OFFSET : DNODE_SIZE;
    std::size_t bonus_length = le16dec(dnode + DNODE_BONUS_LENGTH_OFFSET);
    if (nblkptr == 0 || offset > end || bonus_length > end - offset)
        return ERR_IO;
    *bonus = dnode + offset;
    *length = bonus_length;
    return 0;
}

int object_read(const zfs_pool *pool, const std::uint8_t *dnode, std::uint64_t offset, void *buffer,
                std::size_t length) {
    std::size_t block_size = dnode_block_size(dnode);
    // A zero block size would divide by zero below, and a larger one would not fit the cache
    // buffer. A read of length 0 succeeds without this check.
    if (length > 0 && (block_size == 0 || block_size > ZFS_CACHE_BUFFER_SIZE))
        return ERR_IO;
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        std::uint64_t block = offset / block_size;
        // The dnode stores the number of its last block, not a count, so an equal number is still
        // inside.
        if (block > le64dec(dnode + DNODE_MAX_BLOCK_OFFSET))
            return ERR_IO;
        if (!cache_holds(pool, dnode, block)) {
            int error = block_fetch(pool, dnode, block);
            if (error != 0)
                return error;
        }
        std::size_t within = static_cast<std::size_t>(offset % block_size);
        // Copies to the end of the block or of the request, whichever is nearer. With 4096-byte
        // blocks, 4000 bytes at offset 5000 come as 3192 bytes of block 1, from byte 904, and 808
        // of block 2.
        std::size_t count = block_size - within;
        if (count > length)
            count = length;
        memcpy(out, zfs_cache_buffer + within, count);
        out += count;
        offset += count;
        length -= count;
    }
    return 0;
}

int dnode_fetch(const zfs_pool *pool, const std::uint8_t *objset, std::uint64_t object,
                std::uint8_t *dnode) {
    // Keeps the multiplication below from wrapping round to some other object's dnode.
    if (object > UINT64_MAX / DNODE_SIZE)
        return ERR_IO;
    // An object set begins with its meta dnode, whose data is the array of dnodes. The set's
    // address therefore serves as the dnode to read through, and object 1 is at byte 512.
    return object_read(pool, objset, object * DNODE_SIZE, dnode, DNODE_SIZE);
}

void object_cache_forget() {
    cache.valid = false;
}

} // namespace ldr
