// Mounting a pool's boot dataset through the meta object set.
#include "sys/boot/zfs/dataset.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/dnode.h"
#include "sys/boot/zfs/zap.h"

namespace ldr {

namespace {

constexpr std::uint64_t MOS_OBJECT_DIRECTORY = 1;
// Both offsets count from the start of a dnode's bonus area, not from the start of the dnode.
constexpr std::size_t DSL_DIR_HEAD_DATASET_OFFSET = 8;
constexpr std::size_t DSL_DATASET_BP_OFFSET = 128;

// A u64 of the dnode's bonus area, if the area holds it.
int bonus_u64(const std::uint8_t *dnode, std::size_t offset, std::uint64_t *value) {
    const std::uint8_t *bonus;
    std::size_t length;
    int error = dnode_bonus(dnode, &bonus, &length);
    if (error != 0)
        return error;
    // The value needs all eight of its bytes inside the bonus area: at offset 8 a length of 16
    // passes and 15 is an I/O error.
    if (length < offset + 8)
        return ERR_IO;
    *value = le64dec(bonus + offset);
    return 0;
}

// The dataset named by the pool properties' "bootfs", or 0.
std::uint64_t bootfs_of(const zfs_pool *pool, const std::uint8_t *directory) {
    std::uint64_t props;
    std::uint8_t dnode[DNODE_SIZE];
    std::uint64_t dataset;
    // Each lookup feeds the next, so the order is fixed. A failure at any step gives 0, the same
    // answer as a stored 0, and pool_mount then falls back to the root DSL directory.
    if (zap_find_value(pool, directory, "pool_props", &props) != 0 ||
        dnode_fetch(pool, pool->mos, props, dnode) != 0 ||
        zap_find_value(pool, dnode, "bootfs", &dataset) != 0)
        return 0;
    return dataset;
}

// Loads the object set that the dataset's bonus area points to. The bonus pointer refers into the
// local dnode array, so the block pointer must be used before this function returns.
int dataset_open(zfs_pool *pool, std::uint64_t dataset) {
    std::uint8_t dnode[DNODE_SIZE];
    const std::uint8_t *bonus;
    std::size_t length;
    // The bonus area must reach the end of the block pointer, 128 + 128 = 256 bytes. With one
    // block pointer in the dnode and no spill, 320 bytes are available, so it fits.
    if (dnode_fetch(pool, pool->mos, dataset, dnode) != 0 ||
        dnode_bonus(dnode, &bonus, &length) != 0 || length < DSL_DATASET_BP_OFFSET + BLKPTR_SIZE) {
        printf("ZFS: can't find dataset %llu\n", static_cast<unsigned long long>(dataset));
        return ERR_IO;
    }
    // Clearing first leaves no bytes of an earlier mount behind if the read supplies less than
    // OBJSET_SIZE.
    memset(pool->root_objset, 0, OBJSET_SIZE);
    if (block_read(pool, bonus + DSL_DATASET_BP_OFFSET, pool->root_objset, OBJSET_SIZE) != 0) {
        printf("ZFS: can't read object set for dataset %llu\n",
               static_cast<unsigned long long>(dataset));
        return ERR_IO;
    }
    return 0;
}

int giving_up() {
    printf("Can't find root filesystem - giving up\n");
    return ERR_IO;
}

} // namespace

int pool_mount(zfs_pool *pool) {
    memset(pool->mos, 0, OBJSET_SIZE);
    // The dnode fetches below all go through pool->mos, so this read comes first. Its failure
    // returns directly, without the "giving up" message of the later steps.
    if (block_read(pool, pool->uberblock + UBERBLOCK_ROOT_BP_OFFSET, pool->mos, OBJSET_SIZE) != 0) {
        printf("ZFS: can't read MOS\n");
        return ERR_IO;
    }
    std::uint8_t directory[DNODE_SIZE];
    if (dnode_fetch(pool, pool->mos, MOS_OBJECT_DIRECTORY, directory) != 0) {
        printf("ZFS: can't read MOS object directory\n");
        return giving_up();
    }
    std::uint64_t dataset = bootfs_of(pool, directory);
    // The fallback takes two hops: "root_dataset" names a DSL directory object, and that object's
    // bonus area holds the number of its head dataset.
    if (dataset == 0) {
        std::uint64_t dir_object;
        std::uint8_t dsl_dir[DNODE_SIZE];
        if (zap_find_value(pool, directory, "root_dataset", &dir_object) != 0 ||
            dnode_fetch(pool, pool->mos, dir_object, dsl_dir) != 0 ||
            bonus_u64(dsl_dir, DSL_DIR_HEAD_DATASET_OFFSET, &dataset) != 0) {
            printf("ZFS: can't find root dsl_dir\n");
            return giving_up();
        }
    }
    // A nonzero "bootfs" that can't be opened ends the mount here; the root directory is not tried
    // in its place.
    if (dataset_open(pool, dataset) != 0)
        return giving_up();
    return 0;
}

} // namespace ldr
