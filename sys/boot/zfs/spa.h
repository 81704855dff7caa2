// The pools and virtual devices found on the disks: the in-memory records every part of the
// ZFS reader works on, the lists that hold them and the buffers discovery takes for the reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// States of a vdev, in the order of their values; the status print names them.
enum vdev_state : std::int32_t {
    VDEV_STATE_UNKNOWN = 0,
    VDEV_STATE_CLOSED = 1,
    VDEV_STATE_OFFLINE = 2,
    VDEV_STATE_REMOVED = 3,
    VDEV_STATE_CANT_OPEN = 4,
    VDEV_STATE_FAULTED = 5,
    VDEV_STATE_DEGRADED = 6,
    VDEV_STATE_HEALTHY = 7,
};

struct zfs_vdev;

// Reads `size` bytes at byte `offset` of the vdev's data into `buffer`; `bp` is the 128-byte
// block pointer of the block read (its checksum is verified) or null (nothing is verified).
using vdev_read_op = int (*)(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer,
                             std::uint64_t offset, std::size_t size);
// Reads `size` bytes at byte `offset` of the open device `handle` of a leaf vdev.
using vdev_phys_read_op = int (*)(zfs_vdev *vdev, int handle, std::uint64_t offset, void *buffer,
                                  std::size_t size);

struct zfs_vdev {
    zfs_vdev *all_link; // next record in the vdev list
    zfs_vdev *children; // first child, in configuration order
    zfs_vdev *sibling;  // next child of the same parent, or next top-level vdev of a pool
    char *name;         // path without "/dev/", the type name, or "raidz1".."raidz3"
    std::uint64_t guid;
    std::int32_t id;      // index within the parent: DVAs and RAID-Z columns name children so
    std::uint32_t ashift; // log2 of the allocation unit, 0 if not given
    std::uint32_t nparity;
    zfs_vdev *top; // the parent it was built under, or itself for a top-level vdev
    std::uint32_t nchildren;
    vdev_state state;
    vdev_read_op read;           // by kind: leaf, mirror, RAID-Z or replacing read
    vdev_phys_read_op phys_read; // leaf vdevs whose disk was found; null otherwise
    int phys_handle;             // the open-file descriptor behind phys_read
};

// The uberblock: the first bytes of an uberblock-ring slot, kept in the pool record.
inline constexpr std::size_t UBERBLOCK_SIZE = 168;
inline constexpr std::size_t UBERBLOCK_MAGIC_OFFSET = 0;
inline constexpr std::size_t UBERBLOCK_VERSION_OFFSET = 8;
inline constexpr std::size_t UBERBLOCK_TXG_OFFSET = 16;
inline constexpr std::size_t UBERBLOCK_GUID_SUM_OFFSET = 24;
inline constexpr std::size_t UBERBLOCK_TIMESTAMP_OFFSET = 32;
inline constexpr std::size_t UBERBLOCK_ROOT_BP_OFFSET = 40;
inline constexpr std::uint64_t UBERBLOCK_MAGIC = 0x00bab10c;

// An object set as read from the pool: the meta dnode, the ZIL header and the set's type.
inline constexpr std::size_t OBJSET_SIZE = 2048;

struct zfs_pool {
    zfs_pool *link; // next pool; the position in the list is the unit number
    char *name;
    std::uint64_t guid;
    std::uint64_t txg;                      // highest label txg seen
    std::uint8_t uberblock[UBERBLOCK_SIZE]; // the best found; all zero until one is
    zfs_vdev *top_vdevs;           // first top-level vdev, the rest through their sibling links
    std::uint8_t mos[OBJSET_SIZE]; // the meta object set, read at each file open
    std::uint8_t root_objset[OBJSET_SIZE]; // the mounted dataset's object set
};

// Every pool found, in discovery order, and every vdev record ever made, in creation order.
extern zfs_pool *zfs_pools;
extern zfs_vdev *zfs_vdevs;

// The buffers discovery takes from the heap: the label being probed (reused for ZAP blocks)
// and the one-block cache of object reads.
inline constexpr std::size_t ZFS_LABEL_BUFFER_SIZE = 128 * 1024;
inline constexpr std::size_t ZFS_CACHE_BUFFER_SIZE = 128 * 1024;
extern std::uint8_t *zfs_label_buffer;
extern std::uint8_t *zfs_cache_buffer;

// The vdev record with this GUID, or null.
zfs_vdev *vdev_find(std::uint64_t guid);
// The pool's top-level vdev whose id is `id`, or null.
zfs_vdev *pool_top_vdev(const zfs_pool *pool, std::uint64_t id);
// The pool of unit number `unit`, or null.
zfs_pool *pool_of_unit(int unit);
// The unit number of the pool with this GUID, or -1.
int pool_unit_of_guid(std::uint64_t guid);

} // namespace ldr
