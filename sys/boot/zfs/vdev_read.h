// The read operations of the vdev kinds, which pool discovery sets in each vdev record (see
// vdev_read_op in spa.h for the contract).
#pragma once

#include "sys/boot/zfs/spa.h"

namespace ldr {

// The physical read of a leaf vdev at a device offset, with no offset added: without a
// physical read operation EIO; with a block pointer it reads psize bytes whatever `size` says
// and verifies the checksum (`offset` is the label checksum's verifier), EIO on mismatch.
int vdev_read_phys(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                   std::size_t size);
// A disk: the physical read at the offset past the labels and boot area, checked against the
// block pointer when one is given.
int vdev_leaf_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                   std::size_t size);
// A mirror: the first ONLINE child that reads.
int vdev_mirror_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                     std::size_t size);
// A replacing vdev: its first child, when ONLINE.
int vdev_replacing_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                        std::size_t size);
// A RAID-Z group, reconstructing missing or bad columns from parity.
int vdev_raidz_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                    std::size_t size);

} // namespace ldr
