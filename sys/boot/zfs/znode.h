// The file attributes of an object of a ZFS file system: from the znode in its bonus area, or
// from its system attributes (in the bonus area or the spill block).
#pragma once

#include <cstdint>

#include "sys/boot/zfs/spa.h"

namespace ldr {

struct znode_attributes {
    std::uint64_t mode;
    std::uint64_t size;
    std::uint64_t uid;
    std::uint64_t gid;
};

// 0 and the attributes of the object `dnode`, or EIO when its bonus or spill block does not
// hold them.
[[nodiscard]] int znode_attributes_of(const zfs_pool *pool, const std::uint8_t *dnode,
                                      znode_attributes *attributes);

// The length of the znode before a short link's text in the bonus area.
inline constexpr std::size_t ZNODE_SIZE = 264;
inline constexpr std::uint8_t BONUS_TYPE_SA = 0x2C;

} // namespace ldr
