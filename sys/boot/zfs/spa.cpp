// The pool and vdev lists and the lookups over them.
#include "sys/boot/zfs/spa.h"

namespace ldr {

// Defines the heads of the pool and vdev lists and the two buffer pointers, all null at start, and
// searches the lists linearly. Unit numbers are not stored but counted from the head, so
// reordering the pool list would renumber the pools.
zfs_pool *zfs_pools;
zfs_vdev *zfs_vdevs;
std::uint8_t *zfs_label_buffer;
std::uint8_t *zfs_cache_buffer;

zfs_vdev *vdev_find(std::uint64_t guid) {
    for (zfs_vdev *vdev = zfs_vdevs; vdev != nullptr; vdev = vdev->all_link) {
        if (vdev->guid == guid)
            return vdev;
    }
    return nullptr;
}

zfs_vdev *pool_top_vdev(const zfs_pool *pool, std::uint64_t id) {
    for (zfs_vdev *vdev = pool->top_vdevs; vdev != nullptr; vdev = vdev->sibling) {
        if (static_cast<std::uint64_t>(vdev->id) == id)
            return vdev;
    }
    return nullptr;
}

zfs_pool *pool_of_unit(int unit) {
    zfs_pool *pool = zfs_pools;
    for (; pool != nullptr && unit > 0; unit--)
        pool = pool->link;
    // A negative unit skips the loop with `pool` still at the head, so it needs its own test.
    return unit < 0 ? nullptr : pool;
}

int pool_unit_of_guid(std::uint64_t guid) {
    int unit = 0;
    for (const zfs_pool *pool = zfs_pools; pool != nullptr; pool = pool->link, unit++) {
        if (pool->guid == guid)
            return unit;
    }
    return -1;
}

} // namespace ldr
