// The RAID-Z read: the block's columns read from the children, parity read only when data is
// missing or bad, missing columns rebuilt from parity, and bad columns found by trying which
// rebuilt ones make the block's checksum match.
#include <utility>

#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/raidz.h"
#include "sys/boot/zfs/vdev_read.h"
#include "sys/boot/zfs/zfs_alloc.h"

namespace ldr {
namespace {

// Single parity groups swap their first two columns every other megabyte, so that parity does
// not always fall on the same children.
constexpr std::uint64_t RAIDZ_SWAP_BIT = 1 << 20;

zfs_vdev *child_of(const zfs_vdev *vdev, std::uint64_t id) {
    for (zfs_vdev *child = vdev->children; child != nullptr; child = child->sibling) {
        if (static_cast<std::uint64_t>(child->id) == id) {
            return child;
        }
    }
    return nullptr;
}

int read_col(const zfs_vdev *vdev, raidz_col *rc) {
    zfs_vdev *child = child_of(vdev, rc->devidx);
    if (child == nullptr || child->read == nullptr) {
        return ERR_IO;
    }
    return child->read(child, nullptr, rc->data, rc->offset, rc->size);
}

// Without a block pointer (a gang header) nothing can be verified: the block is taken as read.
bool block_verified(const std::uint8_t *bp, void *buffer) {
    return bp == nullptr || checksum_verify(bp, static_cast<std::uint8_t *>(buffer), 0) == 0;
}

// The first column from `c` on that has no error; map->cols if none.
int next_good(const raidz_map &map, int c) {
    while (c < static_cast<int>(map.cols) && map.col[c].error != 0) {
        c++;
    }
    return c;
}

// Tries, for k = 1 up to the parity left over, every k error-free columns as the bad ones: 0
// when rebuilding some combination makes the checksum match, ERR_IO otherwise.
int combinatorial_reconstruct(raidz_map &map, const std::uint8_t *bp, void *buffer,
                              int total_errors, int data_errors) {
    const int nparity = static_cast<int>(map.firstdatacol);
    const int cols = static_cast<int>(map.cols);
    std::uint8_t *saved[RAIDZ_MAXPARITY];
    int nsaved = 0;
    int result = ERR_IO;
    for (int k = 1; k <= nparity - total_errors && result != 0; k++) {
        // The first k error-free columns, the last of them at least the first data column
        // when no data column failed: rebuilding parity alone changes nothing.
        int targets[RAIDZ_MAXPARITY];
        for (int i = 0, c = 0; i < k; i++, c++) {
            if (i == k - 1 && data_errors == 0 && c < nparity) {
                c = nparity;
            }
            targets[i] = c = next_good(map, c);
        }
        if (targets[k - 1] >= cols) {
            break;
        }
        saved[nsaved++] = static_cast<std::uint8_t *>(zfs_alloc(map.col[0].size));
        // The combinations in odometer order: the lowest target turns fastest.
        for (bool more = true; more;) {
            for (int i = 0; i < k; i++) {
                memcpy(saved[i], map.col[targets[i]].data, map.col[targets[i]].size);
            }
            if (raidz_reconstruct(&map, targets, k) >= 0 && block_verified(bp, buffer)) {
                result = 0;
                break;
            }
            for (int i = 0; i < k; i++) {
                memcpy(map.col[targets[i]].data, saved[i], map.col[targets[i]].size);
            }
            more = false;
            for (int i = 0; i < k && !more; i++) {
                int next = next_good(map, targets[i] + 1);
                if (next < (i + 1 < k ? targets[i + 1] : cols)) {
                    targets[i] = next;
                    for (int j = 0; j < i; j++) {
                        targets[j] = next_good(map, j == 0 ? 0 : targets[j - 1] + 1);
                    }
                    more = true;
                }
            }
        }
    }
    while (nsaved > 0) {
        nsaved--;
        zfs_free(saved[nsaved], map.col[0].size);
    }
    return result;
}

// Reads the columns of `map` and rebuilds what is missing or bad; 0 or an error.
int raidz_read_map(const zfs_vdev *vdev, raidz_map &map, const std::uint8_t *bp, void *buffer) {
    const int nparity = static_cast<int>(map.firstdatacol);
    const int cols = static_cast<int>(map.cols);
    // Data first, from the last column; parity only once some data is known to be missing.
    for (int c = cols - 1; c >= 0; c--) {
        raidz_col &rc = map.col[c];
        zfs_vdev *child = child_of(vdev, rc.devidx);
        if (child == nullptr || child->state != VDEV_STATE_HEALTHY) {
            rc.error = ERR_NXIO;
            rc.tried = true;
            rc.skipped = true;
            (c >= nparity ? map.missingdata : map.missingparity)++;
        } else if (c >= nparity || map.missingdata > 0) {
            rc.error = read_col(vdev, &rc);
            rc.tried = true;
        }
    }
    int total_errors;
    for (;;) {
        int parity_errors = 0, data_errors = 0, parity_untried = 0;
        for (int c = 0; c < cols; c++) {
            const raidz_col &rc = map.col[c];
            if (rc.error != 0) {
                (c < nparity ? parity_errors : data_errors)++;
            } else if (c < nparity && !rc.tried) {
                parity_untried++;
            }
        }
        total_errors = parity_errors + data_errors;
        if (total_errors <= nparity - parity_untried) {
            if (data_errors == 0) {
                if (block_verified(bp, buffer)) {
                    return 0;
                }
            } else if (raidz_reconstruct(&map, nullptr, 0) >= 0 && block_verified(bp, buffer)) {
                return 0;
            }
        }
        // Not enough read, or it does not verify: read every column not tried yet.
        map.missingdata = 0;
        map.missingparity = 0;
        int read = 0;
        for (int c = 0; c < cols; c++) {
            raidz_col &rc = map.col[c];
            if (!rc.tried) {
                rc.error = read_col(vdev, &rc);
                rc.tried = true;
                rc.skipped = false;
                read += rc.error == 0;
            }
        }
        if (read == 0) {
            if (total_errors >= nparity) {
                return ERR_IO;
            }
            return combinatorial_reconstruct(map, bp, buffer, total_errors, data_errors);
        }
    }
}

} // namespace

std::uint64_t raidz_map_layout(std::uint64_t nchildren, std::uint64_t nparity, std::uint32_t ashift,
                               std::uint64_t offset, std::uint64_t size, raidz_col *col) {
    const std::uint64_t b = offset >> ashift;
    const std::uint64_t s = size >> ashift;
    const std::uint64_t f = b % nchildren;
    const std::uint64_t o = (b / nchildren) << ashift;
    const std::uint64_t q = s / (nchildren - nparity);
    const std::uint64_t r = s - q * (nchildren - nparity);
    const std::uint64_t bc = r == 0 ? 0 : r + nparity;
    const std::uint64_t cols = q == 0 ? bc : nchildren;
    for (std::uint64_t c = 0; col != nullptr && c < cols; c++) {
        col[c].devidx = f + c;
        col[c].offset = o;
        if (col[c].devidx >= nchildren) {
            col[c].devidx -= nchildren;
            col[c].offset += std::uint64_t{1} << ashift;
        }
        col[c].size = (c < bc ? q + 1 : q) << ashift;
    }
    return cols;
}

int vdev_raidz_read(zfs_vdev *vdev, const std::uint8_t *bp, void *buffer, std::uint64_t offset,
                    std::size_t size) {
    const std::uint64_t nchildren = vdev->nchildren;
    const std::uint64_t nparity = vdev->nparity;
    const std::uint32_t ashift = vdev->top->ashift;
    if (nparity < 1 || nparity > RAIDZ_MAXPARITY || nchildren <= nparity || ashift < ASHIFT_MIN ||
        ashift > ASHIFT_MAX || size > SPA_MAXBLOCKSIZE) {
        return ERR_IO;
    }
    raidz_map map{};
    map.firstdatacol = nparity;
    map.cols = raidz_map_layout(nchildren, nparity, ashift, offset, size, nullptr);
    if (map.cols == 0) {
        return ERR_IO;
    }
    // The column records, aligned in the unaligned temporary area.
    const std::size_t records = map.cols * sizeof(raidz_col) + alignof(raidz_col) - 1;
    void *area = zfs_alloc(records);
    auto at = reinterpret_cast<std::uintptr_t>(area);
    map.col = reinterpret_cast<raidz_col *>((at + alignof(raidz_col) - 1) &
                                            ~std::uintptr_t{alignof(raidz_col) - 1});
    (void)raidz_map_layout(nchildren, nparity, ashift, offset, size, map.col);
    auto *data = static_cast<std::uint8_t *>(buffer);
    for (std::uint64_t c = 0; c < map.cols; c++) {
        raidz_col &rc = map.col[c];
        rc.error = 0;
        rc.tried = false;
        rc.skipped = false;
        if (c < nparity) {
            rc.data = static_cast<std::uint8_t *>(zfs_alloc(rc.size));
        } else {
            rc.data = data;
            data += rc.size;
        }
    }
    if (nparity == 1 && (offset & RAIDZ_SWAP_BIT) != 0) {
        std::swap(map.col[0].devidx, map.col[1].devidx);
        std::swap(map.col[0].offset, map.col[1].offset);
    }
    int error = raidz_read_map(vdev, map, bp, buffer);
    for (std::uint64_t c = nparity; c > 0; c--) {
        zfs_free(map.col[c - 1].data, map.col[c - 1].size);
    }
    zfs_free(area, records);
    return error;
}

} // namespace ldr
