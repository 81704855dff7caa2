// Mode, size and owner of a file-system object, from either form of its attributes.
#include "sys/boot/zfs/znode.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/dnode.h"
#include "sys/boot/zfs/zfs_alloc.h"

namespace ldr {

namespace {

// Byte offsets into the older znode form, whose fields are read as little-endian 64-bit words. The
// group is the last one read, so the bonus area must hold at least 136 + 8 = 144 bytes.
constexpr std::size_t ZNODE_MODE_OFFSET = 72;
constexpr std::size_t ZNODE_SIZE_OFFSET = 80;
constexpr std::size_t ZNODE_UID_OFFSET = 128;
constexpr std::size_t ZNODE_GID_OFFSET = 136;

constexpr std::size_t SA_HEADER_LENGTH_OFFSET = 4;
constexpr std::size_t SA_MODE_OFFSET = 0;
constexpr std::size_t SA_SIZE_OFFSET = 8;
constexpr std::size_t SA_UID_OFFSET = 24;
constexpr std::size_t SA_GID_OFFSET = 32;
constexpr std::size_t SA_ATTRIBUTES_SIZE = 40;
// Spill blocks are small; a larger one claimed by a dnode is not read.
constexpr std::size_t SPILL_SIZE_MAX = 128 * 1024;

// Stores the attributes only after both length checks have passed, so a failure leaves the
// caller's structure untouched.
int from_sa(const std::uint8_t *area, std::size_t length, znode_attributes *attributes) {
    if (length < SA_HEADER_LENGTH_OFFSET + 2)
        return ERR_IO;
    // The top six bits of the 16-bit word give the header length in units of 8 bytes: 0x0800 >> 10
    // is 2, so the values start at byte 16 and the area needs 56 bytes.
    std::size_t header =
        static_cast<std::size_t>(le16dec(area + SA_HEADER_LENGTH_OFFSET) >> 10 & 0x3F) * 8;
    if (header + SA_ATTRIBUTES_SIZE > length)
        return ERR_IO;
    const std::uint8_t *values = area + header;
    attributes->mode = le64dec(values + SA_MODE_OFFSET);
    attributes->size = le64dec(values + SA_SIZE_OFFSET);
    attributes->uid = le64dec(values + SA_UID_OFFSET);
    attributes->gid = le64dec(values + SA_GID_OFFSET);
    return 0;
}

int from_spill(const zfs_pool *pool, const std::uint8_t *dnode, znode_attributes *attributes) {
    if ((dnode[DNODE_FLAGS_OFFSET] & DNODE_FLAG_SPILL) == 0)
        return ERR_IO;
    const std::uint8_t *bp = dnode + DNODE_SPILL_OFFSET;
    std::size_t size = bp_lsize(bp);
    // The buffer takes the larger of the logical and physical sizes, while from_sa is bounded by
    // the logical size alone.
    if (bp_psize(bp) > size)
        size = bp_psize(bp);
    if (size == 0 || size > SPILL_SIZE_MAX)
        return ERR_IO;
    auto *spill = static_cast<std::uint8_t *>(zfs_alloc(size));
    int error = block_read(pool, bp, spill, size);
    if (error == 0)
        error = from_sa(spill, bp_lsize(bp), attributes);
    zfs_free(spill, size);
    return error;
}

} // namespace

int znode_attributes_of(const zfs_pool *pool, const std::uint8_t *dnode,
                        znode_attributes *attributes) {
    const std::uint8_t *bonus;
    std::size_t length;
    int error = dnode_bonus(dnode, &bonus, &length);
    if (error != 0)
        return error;
    if (dnode[DNODE_BONUS_TYPE_OFFSET] == BONUS_TYPE_SA) {
        // Only an empty bonus area leads to the spill block. One that is present but too short
        // fails in from_sa, with no second try.
        if (length != 0)
            return from_sa(bonus, length, attributes);
        return from_spill(pool, dnode, attributes);
    }
    if (length < ZNODE_GID_OFFSET + 8)
        return ERR_IO;
    // Only the low 16 bits of the mode word are kept.
    attributes->mode = le64dec(bonus + ZNODE_MODE_OFFSET) & 0xFFFF;
    attributes->size = le64dec(bonus + ZNODE_SIZE_OFFSET);
    attributes->uid = le64dec(bonus + ZNODE_UID_OFFSET);
    attributes->gid = le64dec(bonus + ZNODE_GID_OFFSET);
    return 0;
}

} // namespace ldr
