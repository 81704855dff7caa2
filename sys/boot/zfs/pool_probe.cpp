// One device's label: the pool and vdev records it describes, and the newest uberblock of its
// ring.
#include "sys/boot/zfs/pool_probe.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/nvlist.h"
#include "sys/boot/zfs/vdev_config.h"
#include "sys/boot/zfs/vdev_read.h"
#include "sys/boot/zfs/zfs_alloc.h"

namespace ldr {

namespace {

// Where the first label keeps its parts on the device.
constexpr std::uint64_t LABEL_NVLIST_OFFSET = 16 * 1024;
constexpr std::size_t LABEL_NVLIST_SIZE = 112 * 1024;
// The ring begins where the name/value list ends, 16 + 112 = 128 KiB, and runs to 256 KiB.
constexpr std::uint64_t LABEL_UBERBLOCK_RING_OFFSET = 128 * 1024;
constexpr std::size_t LABEL_UBERBLOCK_RING_SIZE = 128 * 1024;
constexpr std::uint32_t UBERBLOCK_SHIFT_MIN = 10;
constexpr std::uint8_t NV_ENCODE_XDR = 1;

constexpr std::uint64_t SPA_VERSION_MAX = 28;
constexpr std::uint64_t POOL_STATE_DESTROYED = 2;

// Block-pointer fields of a label read: sizes, checksum "label", no compression.
constexpr std::uint64_t BP_COMPRESS_OFF = 2;
constexpr std::uint64_t BP_CHECKSUM_LABEL = 3;

// Label areas have no block pointer on the medium, so one is made up to let vdev_read_phys read
// them like other blocks. It carries no device address; callers pass the offset separately.
void label_bp(std::uint8_t *bp, std::size_t size) {
    memset(bp, 0, BLKPTR_SIZE);
    // Sizes are stored in sectors less one, in two 16-bit fields: 112 KiB is 224 sectors, stored
    // as 223 in both.
    std::uint64_t sectors = size / 512 - 1;
    le64enc(bp + BP_PROPERTIES_OFFSET,
            sectors | sectors << 16 | BP_COMPRESS_OFF << 32 | BP_CHECKSUM_LABEL << 40);
}

// The guid alone identifies a pool, and one already known keeps its first name. A new pool is
// linked at the tail after both allocations succeed, so the list never holds a half-made one.
// calloc leaves its txg and uberblock at zero, which is where the later comparisons start.
zfs_pool *pool_find_or_create(std::uint64_t guid, const nv_string &name) {
    zfs_pool **tail = &zfs_pools;
    for (; *tail != nullptr; tail = &(*tail)->link) {
        if ((*tail)->guid == guid)
            return *tail;
    }
    auto *pool = static_cast<zfs_pool *>(calloc(1, sizeof(zfs_pool)));
    if (pool == nullptr)
        return nullptr;
    pool->name = static_cast<char *>(malloc(name.length + 1));
    if (pool->name == nullptr) {
        free(pool);
        return nullptr;
    }
    memcpy(pool->name, name.text, name.length);
    pool->name[name.length] = '\0';
    pool->guid = guid;
    *tail = pool;
    return pool;
}

// Puts a top-level vdev in the pool's list unless it is there. A vdev that is a child, or
// another pool's, would join two lists through its sibling link: the label lies.
int pool_add_top(zfs_pool *pool, zfs_vdev *top) {
    if (top->top != top)
        return ERR_IO;
    for (const zfs_pool *other = zfs_pools; other != nullptr; other = other->link) {
        for (const zfs_vdev *vdev = other->top_vdevs; vdev != nullptr; vdev = vdev->sibling) {
            // Finding it in this pool is normal: another device of the same top-level vdev was
            // probed earlier.
            if (vdev == top)
                return other == pool ? 0 : ERR_IO;
        }
    }
    // Appending at the tail keeps the vdevs in the order they were found.
    zfs_vdev **tail = &pool->top_vdevs;
    while (*tail != nullptr)
        tail = &(*tail)->sibling;
    *tail = top;
    return 0;
}

// Compares this device's uberblocks with the best one stored in the pool, so the newest survives
// whatever order the devices are probed in. The leaf must already have its read function and a
// top-level vdev.
void uberblocks_scan(zfs_pool *pool, zfs_vdev *leaf) {
    std::uint32_t shift = leaf->top->ashift;
    if (shift < UBERBLOCK_SHIFT_MIN)
        shift = UBERBLOCK_SHIFT_MIN;
    if (shift > 17) // a slot larger than the ring: no uberblock can be read
        return;
    // Slot size follows the top-level vdev's ashift, with a floor of 1 KiB: ashift 9 gives 128
    // slots of 1 KiB, ashift 12 gives 32 slots of 4 KiB.
    std::size_t slot_size = std::size_t{1} << shift;
    auto *slot = static_cast<std::uint8_t *>(zfs_alloc(slot_size));
    std::uint8_t bp[BLKPTR_SIZE];
    label_bp(bp, slot_size);
    for (std::size_t i = 0; i < LABEL_UBERBLOCK_RING_SIZE / slot_size; i++) {
        std::uint64_t offset = LABEL_UBERBLOCK_RING_OFFSET + i * slot_size;
        // A slot that can't be read or lacks the magic is skipped, since the others may still be
        // good.
        if (vdev_read_phys(leaf, bp, slot, offset, slot_size) != 0)
            continue;
        if (le64dec(slot + UBERBLOCK_MAGIC_OFFSET) != UBERBLOCK_MAGIC)
            continue;
        std::uint64_t txg = le64dec(slot + UBERBLOCK_TXG_OFFSET);
        // An uberblock older than the newest label txg seen so far for the pool is not considered.
        if (txg < pool->txg)
            continue;
        std::uint64_t best_txg = le64dec(pool->uberblock + UBERBLOCK_TXG_OFFSET);
        std::uint64_t time = le64dec(slot + UBERBLOCK_TIMESTAMP_OFFSET);
        std::uint64_t best_time = le64dec(pool->uberblock + UBERBLOCK_TIMESTAMP_OFFSET);
        // The higher txg wins, and the timestamp decides between equal ones.
        if (txg > best_txg || (txg == best_txg && time > best_time))
            memcpy(pool->uberblock, slot, UBERBLOCK_SIZE);
    }
    zfs_free(slot, slot_size);
}

} // namespace

// On success the pool's leaf vdev keeps the handle, so it must stay open. On an error the caller
// still owns it.
int pool_probe(vdev_phys_read_op read, int handle) {
    // The device's identity is not known until its label is read, so a temporary vdev carries the
    // read function and handle for that one read.
    zfs_vdev probe = {};
    probe.phys_read = read;
    probe.phys_handle = handle;
    std::uint8_t bp[BLKPTR_SIZE];
    label_bp(bp, LABEL_NVLIST_SIZE);
    std::uint8_t *area = zfs_label_buffer;
    if (vdev_read_phys(&probe, bp, area, LABEL_NVLIST_OFFSET, LABEL_NVLIST_SIZE) != 0)
        return ERR_IO;
    if (area[0] != NV_ENCODE_XDR)
        return ERR_IO;
    // The list follows the four bytes of encoding header, and its end is the end of the label
    // area.
    const nvlist label = {area + 4, area + LABEL_NVLIST_SIZE};

    std::uint64_t version;
    if (nvlist_find_u64(label, "version", &version) != 0)
        return ERR_IO;
    if (version > SPA_VERSION_MAX) {
        printf("ZFS: unsupported ZFS version %u (should be %u)\n", static_cast<unsigned>(version),
               static_cast<unsigned>(SPA_VERSION_MAX));
        return ERR_IO;
    }
    std::uint64_t state;
    std::uint64_t txg;
    std::uint64_t pool_guid;
    nv_string name;
    if (nvlist_find_u64(label, "state", &state) != 0 || state == POOL_STATE_DESTROYED ||
        nvlist_find_u64(label, "txg", &txg) != 0 ||
        nvlist_find_u64(label, "pool_guid", &pool_guid) != 0 ||
        nvlist_find_string(label, "name", &name) != 0)
        return ERR_IO;
    std::uint64_t is_log;
    // "is_log" may be absent; a label is turned away when it is present and nonzero.
    if (nvlist_find_u64(label, "is_log", &is_log) == 0 && is_log != 0)
        return ERR_IO;

    zfs_pool *pool = pool_find_or_create(pool_guid, name);
    if (pool == nullptr)
        return ERR_NOMEM;
    // Must be worked out before pool->txg is raised, because vdev_from_config needs to know
    // whether this label is newer than those already used. An equal txg does not count as newer.
    bool newer = txg > pool->txg;
    if (newer)
        pool->txg = txg;

    std::uint64_t guid;
    if (nvlist_find_u64(label, "guid", &guid) != 0)
        return ERR_IO;
    // The vdev may exist already because another device's label described it. If it also has a
    // read function, the same device was reached by another name and this handle is not needed.
    zfs_vdev *leaf = vdev_find(guid);
    if (leaf != nullptr && leaf->phys_read != nullptr)
        return ERR_IO;

    nvlist tree;
    if (nvlist_find_list(label, "vdev_tree", &tree) != 0)
        return ERR_IO;
    zfs_vdev *top;
    int error = vdev_from_config(tree, nullptr, newer, &top);
    if (error != 0)
        return error;
    error = pool_add_top(pool, top);
    if (error != 0)
        return error;

    // Looked up again, since building the tree may have just created it. Still nothing means the
    // label's own guid is not in its vdev tree.
    leaf = vdev_find(guid);
    if (leaf == nullptr) {
        printf("ZFS: inconsistent nvlist contents\n");
        return ERR_IO;
    }
    // The read function and handle go in before the last two steps: uberblocks_scan reads through
    // this leaf, and the state update should see it as attached.
    leaf->phys_read = read;
    leaf->phys_handle = handle;
    vdev_update_state(top);
    uberblocks_scan(pool, leaf);
    return 0;
}

} // namespace ldr
