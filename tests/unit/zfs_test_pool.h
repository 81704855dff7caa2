// Test support for the ZFS block reader: pools of vdev records over disks held in host memory,
// block pointers made to order, and blocks written as ZFS writes them, RAID-Z parity included
// (computed here by plain doubling in GF(2^8), apart from the reader's tables).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/blkptr.h"
#include "sys/boot/zfs/raidz.h"
#include "sys/boot/zfs/spa.h"
#include "sys/boot/zfs/vdev_read.h"
#include "sys/boot/zfs/zio_checksum.h"

namespace test {

// A disk's data area: byte 0 is the device offset where a leaf vdev's data begins.
inline constexpr std::uint64_t ZFS_DATA_START = 0x400000;

struct zfs_disk {
    std::vector<std::uint8_t> data;
    int reads = 0;
};

// The disks behind the physical reads, by handle.
inline std::vector<zfs_disk *> &zfs_disks() {
    static std::vector<zfs_disk *> disks;
    return disks;
}

inline int zfs_disk_read(ldr::zfs_vdev *, int handle, std::uint64_t offset, void *buffer,
                         std::size_t size) {
    zfs_disk &disk = *zfs_disks().at(static_cast<std::size_t>(handle));
    disk.reads++;
    if (offset < ZFS_DATA_START || offset - ZFS_DATA_START > disk.data.size() ||
        size > disk.data.size() - (offset - ZFS_DATA_START)) {
        return ldr::ERR_IO;
    }
    std::memcpy(buffer, disk.data.data() + (offset - ZFS_DATA_START), size);
    return 0;
}

using blkptr = std::array<std::uint8_t, ldr::BLKPTR_SIZE>;

struct dva {
    std::uint64_t vdev;
    std::uint64_t offset; // bytes
    bool gang = false;
};

// A block pointer of the given sizes (bytes), compression and checksum type, born in txg 10,
// with its DVAs; the checksum words are left zero.
inline blkptr make_bp(std::initializer_list<dva> dvas, std::size_t psize, std::size_t lsize,
                      unsigned compression, unsigned checksum) {
    blkptr bp{};
    int d = 0;
    for (const dva &v : dvas) {
        std::uint8_t *p = bp.data() + ldr::DVA_SIZE * d++;
        ldr::le64enc(p, v.vdev << 32 | 1);
        ldr::le64enc(p + 8, v.offset / 512 | (v.gang ? std::uint64_t{1} << 63 : 0));
    }
    ldr::le64enc(bp.data() + ldr::BP_PROPERTIES_OFFSET,
                 (lsize / 512 - 1) | (psize / 512 - 1) << 16 | std::uint64_t{compression} << 32 |
                     std::uint64_t{checksum} << 40);
    ldr::le64enc(bp.data() + ldr::BP_BIRTH_OFFSET, 10);
    return bp;
}

// Puts the checksum of the psize bytes at `data` into the pointer, made by the type's routine.
inline void set_checksum(blkptr &bp, const std::uint8_t *data) {
    ldr::zio_cksum c{};
    ldr::zio_checksum_table[ldr::bp_checksum_type(bp.data())].native(data, ldr::bp_psize(bp.data()),
                                                                     &c);
    for (int k = 0; k < 4; k++) {
        ldr::le64enc(bp.data() + ldr::BP_CHECKSUM_OFFSET + 8 * k, c.word[k]);
    }
}

// Bytes that differ from block to block.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (auto &b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

inline std::uint8_t gf_double(std::uint8_t x) {
    return static_cast<std::uint8_t>(x << 1 ^ ((x & 0x80) != 0 ? 0x1D : 0));
}

// A pool of vdev records whose leaves read from disks in memory; one at a time.
struct zfs_test_pool {
    ldr::zfs_pool pool{};
    std::deque<ldr::zfs_vdev> vdevs;
    std::deque<zfs_disk> disks;

    zfs_test_pool() { zfs_disks().clear(); }
    zfs_test_pool(const zfs_test_pool &) = delete;
    zfs_test_pool &operator=(const zfs_test_pool &) = delete;
    ~zfs_test_pool() { zfs_disks().clear(); }

    ldr::zfs_vdev *add(ldr::zfs_vdev *parent, std::int32_t id, ldr::vdev_read_op read) {
        ldr::zfs_vdev &v = vdevs.emplace_back();
        v.id = id;
        v.state = ldr::VDEV_STATE_HEALTHY;
        v.read = read;
        v.top = parent != nullptr ? parent : &v;
        ldr::zfs_vdev **link = parent != nullptr ? &parent->children : &pool.top_vdevs;
        while (*link != nullptr) {
            link = &(*link)->sibling;
        }
        *link = &v;
        if (parent != nullptr) {
            parent->nchildren++;
        }
        return &v;
    }

    // A disk vdev with `bytes` of data area.
    ldr::zfs_vdev *disk(ldr::zfs_vdev *parent, std::int32_t id, std::size_t bytes = 1 << 20) {
        ldr::zfs_vdev *v = add(parent, id, ldr::vdev_leaf_read);
        zfs_disk &d = disks.emplace_back();
        d.data.assign(bytes, 0);
        v->phys_read = zfs_disk_read;
        v->phys_handle = static_cast<int>(zfs_disks().size());
        zfs_disks().push_back(&d);
        return v;
    }

    static zfs_disk &disk_of(const ldr::zfs_vdev *leaf) {
        return *zfs_disks().at(static_cast<std::size_t>(leaf->phys_handle));
    }

    static void write(const ldr::zfs_vdev *leaf, std::uint64_t offset, const std::uint8_t *bytes,
                      std::size_t size) {
        std::memcpy(disk_of(leaf).data.data() + offset, bytes, size);
    }

    ldr::zfs_vdev *mirror(std::int32_t id, int children) {
        ldr::zfs_vdev *m = add(nullptr, id, ldr::vdev_mirror_read);
        for (int i = 0; i < children; i++) {
            disk(m, i);
        }
        return m;
    }

    ldr::zfs_vdev *raidz(std::int32_t id, int children, std::uint32_t nparity, std::uint32_t ashift,
                         std::size_t bytes = 1 << 20) {
        ldr::zfs_vdev *r = add(nullptr, id, ldr::vdev_raidz_read);
        r->nparity = nparity;
        r->ashift = ashift;
        for (int i = 0; i < children; i++) {
            disk(r, i, bytes);
        }
        return r;
    }

    static ldr::zfs_vdev *child(const ldr::zfs_vdev *v, int id) {
        for (ldr::zfs_vdev *c = v->children; c != nullptr; c = c->sibling) {
            if (c->id == id) {
                return c;
            }
        }
        return nullptr;
    }

    // Writes `block` (whole allocation units) at `offset` of a RAID-Z vdev as ZFS lays it out:
    // the columns of the map, parity P, Q and R over the data columns (a shorter column counts
    // as ending in zeros), columns 0 and 1 swapped every other megabyte of single parity.
    static void write_raidz(const ldr::zfs_vdev *r, std::uint64_t offset,
                            const std::vector<std::uint8_t> &block) {
        std::vector<ldr::raidz_col> cols(r->nchildren);
        std::uint64_t n = ldr::raidz_map_layout(r->nchildren, r->nparity, r->ashift, offset,
                                                block.size(), cols.data());
        cols.resize(n);
        std::vector<std::vector<std::uint8_t>> data(n);
        std::size_t at = 0;
        for (std::uint64_t c = r->nparity; c < n; c++) {
            data[c].assign(block.begin() + static_cast<long>(at),
                           block.begin() + static_cast<long>(at + cols[c].size));
            at += cols[c].size;
        }
        for (std::uint64_t p = 0; p < r->nparity; p++) {
            data[p].assign(cols[0].size, 0);
            for (std::size_t x = 0; x < cols[0].size; x++) {
                std::uint8_t sum = 0;
                for (std::uint64_t c = r->nparity; c < n; c++) {
                    for (std::uint64_t k = 0; k < p; k++) {
                        sum = gf_double(sum); // P: sum; Q: 2 × sum; R: 4 × sum (Horner)
                    }
                    sum ^= x < data[c].size() ? data[c][x] : 0;
                }
                data[p][x] = sum;
            }
        }
        if (r->nparity == 1 && (offset & 1 << 20) != 0) {
            std::swap(cols[0].devidx, cols[1].devidx);
            std::swap(cols[0].offset, cols[1].offset);
        }
        for (std::uint64_t c = 0; c < n; c++) {
            write(child(r, static_cast<int>(cols[c].devidx)), cols[c].offset, data[c].data(),
                  data[c].size());
        }
    }
};

} // namespace test
