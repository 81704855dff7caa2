// Reading the block a pointer describes: its copies in turn, gang blocks through their headers,
// each copy checked by the vdev it is read through and then decompressed.
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/zfs_alloc.h"
#include "sys/boot/zfs/zio_compress.h"

namespace ldr {
namespace {

// Gang headers nest a few levels at most (each level splits a block in up to three smaller
// ones, down to 512 bytes); a header that leads back to itself must not recurse for ever.
constexpr int GANG_DEPTH_MAX = 6;

int read_nested(const zfs_pool *pool, const std::uint8_t *bp, std::uint8_t *destination,
                std::size_t size, int depth);

// The size a vdev reads for `size` bytes: whole allocation units (none given: bytes). 0 when
// the vdev's unit is too large.
std::size_t read_size(const zfs_vdev *vdev, std::size_t size) {
    if (vdev->ashift > ASHIFT_MAX) {
        return 0;
    }
    std::size_t unit = std::size_t{1} << vdev->ashift;
    return (size + unit - 1) & ~(unit - 1);
}

// A gang copy: the header (its own checksum is not verified), then the blocks it points to,
// one after another in the destination.
int read_gang(const zfs_pool *pool, zfs_vdev *vdev, const std::uint8_t *bp, int d,
              std::uint8_t *destination, std::size_t size, int depth) {
    if (depth >= GANG_DEPTH_MAX) {
        return ERR_IO;
    }
    std::size_t header_size = read_size(vdev, GANG_HEADER_SIZE);
    if (header_size == 0) {
        return ERR_IO;
    }
    auto *header = static_cast<std::uint8_t *>(zfs_alloc(header_size));
    int error = vdev->read(vdev, nullptr, header, dva_offset(bp, d), header_size);
    std::size_t done = 0;
    for (int i = 0; error == 0 && i < GANG_BLKPTRS; i++) {
        const std::uint8_t *member = header + BLKPTR_SIZE * i;
        if (bp_birth(member) == 0) {
            continue;
        }
        error = read_nested(pool, member, destination + done, size - done, depth + 1);
        if (error == 0 && bp_psize(member) > size - done) {
            error = ERR_IO;
        }
        if (error == 0) {
            done += bp_psize(member);
        }
    }
    zfs_free(header, header_size);
    return error;
}

// An ordinary copy, read whole (psize in whole allocation units) and then decompressed.
int read_copy(zfs_vdev *vdev, const std::uint8_t *bp, int d, std::uint8_t *destination,
              std::size_t size) {
    std::size_t psize = bp_psize(bp);
    std::size_t lsize = bp_lsize(bp);
    unsigned compression = bp_compression(bp);
    std::size_t rsize = read_size(vdev, psize);
    if (psize > SPA_MAXBLOCKSIZE || lsize > SPA_MAXBLOCKSIZE || rsize == 0 ||
        (compression == ZIO_COMPRESS_OFF ? psize : lsize) > size) {
        return ERR_IO;
    }
    bool separate = rsize != psize || compression != ZIO_COMPRESS_OFF;
    auto *buffer = separate ? static_cast<std::uint8_t *>(zfs_alloc(rsize)) : destination;
    int error = vdev->read(vdev, bp, buffer, dva_offset(bp, d), rsize);
    if (error == 0) {
        if (compression >= ZIO_COMPRESS_FUNCTIONS) {
            printf("ZFS: unsupported compression algorithm %u\n", compression);
            error = ERR_IO;
        } else if (compression == ZIO_COMPRESS_OFF) {
            if (separate) {
                memcpy(destination, buffer, psize);
            }
        } else if (const zio_compress_info &info = zio_compress_table[compression];
                   info.decompress == nullptr) {
            printf("ZFS: unsupported compression algorithm %s\n", info.name);
            error = ERR_IO;
        } else {
            error = info.decompress(buffer, destination, psize, lsize, info.level);
        }
    }
    if (separate) {
        zfs_free(buffer, rsize);
    }
    return error;
}

int read_nested(const zfs_pool *pool, const std::uint8_t *bp, std::uint8_t *destination,
                std::size_t size, int depth) {
    int error = ERR_IO;
    for (int d = 0; d < BP_NDVAS; d++) {
        if (dva_empty(bp, d)) {
            continue;
        }
        zfs_vdev *vdev = pool_top_vdev(pool, dva_vdev(bp, d));
        if (vdev == nullptr || vdev->read == nullptr) {
            continue;
        }
        error = dva_gang(bp, d) ? read_gang(pool, vdev, bp, d, destination, size, depth)
                                : read_copy(vdev, bp, d, destination, size);
        if (error == 0) {
            return 0;
        }
    }
    printf("ZFS: i/o error - all block copies unavailable\n");
    return error;
}

} // namespace

int block_read(const zfs_pool *pool, const std::uint8_t *bp, void *destination, std::size_t size) {
    return read_nested(pool, bp, static_cast<std::uint8_t *>(destination), size, 0);
}

} // namespace ldr
