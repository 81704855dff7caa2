// RAID-Z reads of one block on a fresh loader: the group's shape, its missing and damaged
// disks and the block's bytes come from the input. The block is written with its parity as ZFS
// writes it, and then the read must give back exactly the block, and must succeed whenever no
// more disks are missing or damaged than the group has parity. With the raw flag the disks hold
// the input's bytes as they are, parity and all, under a checksum the input gives.
//
// Input: children (2 to 9), parity (1 to 3), a flag byte (bit 0: 4 KiB units; bit 1: SHA-256;
// bit 7: raw), the offset in units (9 bits: past 1 MiB with 4 KiB units), the size in units (1
// to 32), the missing and the damaged disks (bit masks), then the bytes.
#include <cstdlib>

#include "sys/boot/zfs/zfs_alloc.h"
#include "tests/fuzz/harness.h"
#include "tests/unit/zfs_test_pool.h"

namespace {

constexpr std::size_t HEADER = 8;

struct input {
    const std::uint8_t *data;
    std::size_t size;
};

// The input's bytes over and over, `size` of them.
std::vector<std::uint8_t> repeated(const std::uint8_t *bytes, std::size_t count, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    for (std::size_t i = 0; count > 0 && i < size; i += count) {
        std::memcpy(out.data() + i, bytes, count < size - i ? count : size - i);
    }
    return out;
}

void read_group(void *context) {
    const input &in = *static_cast<const input *>(context);
    const std::uint8_t *h = in.data;
    const std::uint8_t *bytes = in.data + HEADER;
    const std::size_t count = in.size - HEADER;
    const int children = 2 + h[0] % 8;
    const std::uint32_t asked = 1 + h[1] % 3u;
    const std::uint32_t nparity = asked < static_cast<std::uint32_t>(children)
                                      ? asked
                                      : static_cast<std::uint32_t>(children - 1);
    const std::uint32_t ashift = (h[2] & 1) != 0 ? 12 : 9;
    const bool raw = (h[2] & 0x80) != 0;
    const std::uint64_t offset = std::uint64_t{h[3] | (h[4] & 1u) << 8} << ashift;
    const std::size_t size = std::size_t{1 + h[5] % 32u} << ashift;
    if (!ldr::zfs_alloc_init()) {
        return;
    }
    test::zfs_test_pool t;
    ldr::zfs_vdev *raidz = t.raidz(0, children, nparity, ashift, offset / 2 + (272 << 10));
    std::vector<std::uint8_t> block = repeated(bytes, count, size);
    auto bp = test::make_bp({{0, offset}}, size, size, 2, (h[2] & 2) != 0 ? 8 : 7);
    if (raw) {
        for (int id = 0; id < children; id++) {
            auto &disk = test::zfs_test_pool::disk_of(test::zfs_test_pool::child(raidz, id));
            disk.data =
                repeated(bytes + id % (count + 1), count - id % (count + 1), disk.data.size());
        }
        std::memcpy(bp.data() + ldr::BP_CHECKSUM_OFFSET, block.data(), 32);
    } else {
        test::zfs_test_pool::write_raidz(raidz, offset, block);
        test::set_checksum(bp, block.data());
    }
    std::vector<ldr::raidz_col> cols(static_cast<std::size_t>(children));
    std::uint64_t ncols = ldr::raidz_map_layout(static_cast<std::uint64_t>(children), nparity,
                                                ashift, offset, size, cols.data());
    unsigned damaged = 0;
    for (std::uint64_t c = 0; c < ncols; c++) {
        int id = static_cast<int>(cols[c].devidx);
        unsigned bit = 1u << id;
        if ((h[6] & bit) != 0) {
            test::zfs_test_pool::child(raidz, id)->state = ldr::VDEV_STATE_OFFLINE;
            damaged |= bit;
        } else if ((h[7] & bit) != 0) {
            // Flip a byte somewhere in every column the disk holds for this block.
            auto &disk = test::zfs_test_pool::disk_of(test::zfs_test_pool::child(raidz, id));
            std::size_t at = count > 0 ? bytes[c % count] * 257u : 0;
            disk.data[cols[c].offset + at % cols[c].size] ^= 0xA5;
            damaged |= bit;
        }
    }
    std::vector<std::uint8_t> out(size, 0);
    int error = ldr::vdev_raidz_read(raidz, bp.data(), out.data(), offset, size);
    ldr::zfs_free(ldr::zfs_alloc(ldr::ZFS_TEMPORARY_AREA_SIZE), ldr::ZFS_TEMPORARY_AREA_SIZE);
    if (raw) {
        return;
    }
    if (error == 0 && out != block) {
        std::fprintf(stderr, "zfs_raidz: the read gave other bytes than the block\n");
        std::abort();
    }
    if (error != 0 && __builtin_popcount(damaged) <= static_cast<int>(nparity)) {
        std::fprintf(stderr, "zfs_raidz: %d of %u parity disks damaged, and the read failed\n",
                     __builtin_popcount(damaged), nparity);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < HEADER) {
        return 0;
    }
    input in{data, size};
    fuzz::run(fuzz::input_kind::medium, {}, read_group, &in);
    return 0;
}
