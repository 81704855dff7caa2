// The read operations of disks, mirrors and replacing vdevs; RAID-Z has its own file.
#include "sys/boot/zfs/vdev_read.h"

#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"

namespace ldr {
namespace {
// A disk's data begins behind its two front labels and the boot area.
constexpr std::uint64_t VDEV_LABEL_START_SIZE = 0x400000;
} // namespace

// The transfer and the check form one step, so a caller sees damaged data as a plain read failure.
// When a pointer is given, the buffer must have room for its bp_psize bytes, not just for the size
// passed in.
int vdev_read_phys(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                   std::size_t size) {
    if (vdev->phys_read == nullptr) {
        return ERR_IO;
    }
    if (bp != nullptr) {
        size = bp_psize(bp);
    }
    int error = vdev->phys_read(vdev, vdev->phys_handle, offset, buffer, size);
    // Only a completed transfer is checked; after a mismatch the bad bytes stay in the buffer.
    if (error == 0 && bp != nullptr &&
        checksum_verify(bp, static_cast<std::uint8_t *>(buffer), offset) != 0) {
        error = ERR_IO;
    }
    return error;
}

int vdev_leaf_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                   std::size_t size) {
    // A block offset of 0x2000 becomes device offset 0x402000, and the checksum is given that
    // shifted offset too.
    return vdev_read_phys(vdev, bp, buffer, offset + VDEV_LABEL_START_SIZE, size);
}

int vdev_mirror_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                     std::size_t size) {
    // This stays the answer when no child is healthy; otherwise the last failure is returned.
    int error = ERR_IO;
    for (zfs_vdev *child = vdev->children; child != nullptr; child = child->sibling) {
        if (child->state != VDEV_STATE_HEALTHY) {
            continue;
        }
        // A checksum mismatch in a disk child is an error here too, so the next copy is tried and
        // reads into the same buffer.
        error = child->read != nullptr ? child->read(child, bp, buffer, offset, size) : ERR_IO;
        if (error == 0) {
            return 0;
        }
    }
    return error;
}

int vdev_replacing_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                        std::size_t size) {
    zfs_vdev *child = vdev->children;
    if (child == nullptr || child->state != VDEV_STATE_HEALTHY || child->read == nullptr) {
        return ERR_IO;
    }
    return child->read(child, bp, buffer, offset, size);
}

} // namespace ldr
