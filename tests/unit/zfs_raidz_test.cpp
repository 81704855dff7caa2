// RAID-Z: the column map, reads that leave parity alone while the data is there, blocks rebuilt
// from parity with disks missing, and bad columns found by the block's checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sys/boot/zfs/zfs_alloc.h"
#include "tests/unit/console_capture.h"
#include "tests/unit/zfs_test_pool.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Compression and checksum numbers for make_bp. The groups below are stored uncompressed; LZJB and
// SHA256 are used in the last test.
constexpr unsigned OFF = 2, LZJB = 3, FLETCHER4 = 7, SHA256 = 8;

alignas(16) std::uint8_t arena[4 << 20];

struct ZfsRaidz : testing::Test {
    void SetUp() override {
        console_capture::start();
        // The heap comes first, then the ZFS allocator; vdev_raidz_read and the check after it in
        // group::read use that allocator's temporary area.
        ldr::set_heap(arena, arena + sizeof arena);
        ASSERT_TRUE(ldr::zfs_alloc_init());
    }
};

TEST_F(ZfsRaidz, ColumnMap) {
    struct col {
        std::uint64_t devidx, offset, size;
    };
    // In the short row, offset 7 * 512 is sector 7: 7 % 5 = 2 is the first child and 7 / 5 = 1 the
    // row, hence offset 512. Three data sectors and one parity make four columns, the last
    // wrapping to child 0 one row down. With longer first columns, five sectors over two data
    // columns leave one over, so both parity columns and the first data column hold three sectors
    // and the last holds two.
    struct {
        const char *why;
        std::uint64_t nchildren, nparity;
        std::uint32_t ashift;
        std::uint64_t offset, size;
        std::vector<col> cols;
    } cases[] = {
        {"a full row of five",
         5,
         1,
         9,
         0,
         2048,
         {{0, 0, 512}, {1, 0, 512}, {2, 0, 512}, {3, 0, 512}, {4, 0, 512}}},
        {"a short row wraps to the next offset",
         5,
         1,
         9,
         7 * 512,
         1536,
         {{2, 512, 512}, {3, 512, 512}, {4, 512, 512}, {0, 1024, 512}}},
        {"longer first columns",
         4,
         2,
         12,
         0,
         5 * 4096,
         {{0, 0, 12288}, {1, 0, 12288}, {2, 0, 12288}, {3, 0, 8192}}},
        {"one sector on three parity",
         6,
         3,
         9,
         512,
         512,
         {{1, 0, 512}, {2, 0, 512}, {3, 0, 512}, {4, 0, 512}}},
        {"less than one unit", 3, 1, 12, 0, 2048, {}},
    };
    for (const auto &c : cases) {
        // A block has at most one column on each child, so nchildren entries are enough.
        std::vector<ldr::raidz_col> out(c.nchildren);
        std::uint64_t n =
            ldr::raidz_map_layout(c.nchildren, c.nparity, c.ashift, c.offset, c.size, out.data());
        ASSERT_EQ(n, c.cols.size()) << c.why;
        // Without an output array the layout only counts the columns, and the count must agree.
        EXPECT_EQ(
            ldr::raidz_map_layout(c.nchildren, c.nparity, c.ashift, c.offset, c.size, nullptr), n)
            << c.why;
        for (std::uint64_t i = 0; i < n; i++) {
            EXPECT_EQ(out[i].devidx, c.cols[i].devidx) << c.why << " column " << i;
            EXPECT_EQ(out[i].offset, c.cols[i].offset) << c.why << " column " << i;
            EXPECT_EQ(out[i].size, c.cols[i].size) << c.why << " column " << i;
        }
    }
}

// A RAID-Z group holding one block: the vdev, its pointer (checksum over the block) and bytes.
struct group {
    test::zfs_test_pool t;
    ldr::zfs_vdev *raidz;
    bytes block;
    test::blkptr bp;

    group(int children, std::uint32_t nparity, std::uint32_t ashift, std::uint64_t offset,
          std::size_t size, unsigned checksum = FLETCHER4) {
        // The size passed leaves 256 KiB past the offset, more than the largest block used here
        // needs.
        raidz = t.raidz(0, children, nparity, ashift, offset + (256 << 10));
        // The seed depends on the shape, so groups of different shapes hold different data.
        block = test::pattern(size, static_cast<std::uint32_t>(children * 131 + size));
        test::zfs_test_pool::write_raidz(raidz, offset, block);
        // Physical and logical size are equal because the block is not compressed; the checksum is
        // then taken over those same bytes.
        bp = test::make_bp({{0, offset}}, size, size, OFF, checksum);
        test::set_checksum(bp, block.data());
    }

    ldr::zfs_vdev *child(int id) { return test::zfs_test_pool::child(raidz, id); }
    // Counts the reads that reached this child's disk, which is how the tests tell whether parity
    // was touched.
    int reads(int id) { return test::zfs_test_pool::disk_of(child(id)).reads; }
    void flip(int id, std::uint64_t offset) {
        // XOR with a nonzero value is sure to change the byte, and the disk still reads it without
        // an error, so only the checksum can reveal the damage.
        test::zfs_test_pool::disk_of(child(id)).data[offset] ^= 0x5A;
    }

    // Reads the block through the vdev: 0 when it came back whole, else the error.
    int read(std::uint64_t offset, const std::uint8_t *with_bp) {
        // Filled with a fixed byte, so that output the read left unwritten does not pass for the
        // block.
        bytes out(block.size(), 0xEE);
        int error = ldr::vdev_raidz_read(raidz, with_bp, out.data(), offset, out.size());
        // Taking the whole temporary area needs all of it to be free, so this checks that the read
        // gave back what it took, also after a failure.
        ldr::zfs_free(ldr::zfs_alloc(ldr::ZFS_TEMPORARY_AREA_SIZE), ldr::ZFS_TEMPORARY_AREA_SIZE);
        // A read that reports success with wrong bytes becomes -1, so no test can take it for a
        // good read.
        if (error == 0 && out != block) {
            return -1;
        }
        return error;
    }
};

struct shape {
    int children;
    std::uint32_t nparity;
    std::uint32_t ashift;
    std::size_t size;
};

// Layouts with full rows, short rows, longer first columns and a block smaller than a row.
const shape shapes[] = {
    {3, 1, 9, 8192},  {3, 1, 9, 1536}, {4, 1, 12, 20480}, {5, 2, 9, 131072}, {5, 2, 9, 1024},
    {4, 2, 12, 8192}, {6, 3, 9, 7168}, {7, 3, 9, 512},    {7, 3, 12, 40960},
};

TEST_F(ZfsRaidz, ParityIsReadOnlyWhenDataIsMissing) {
    for (const shape &s : shapes) {
        // A new group for each shape means the read counts start afresh.
        group g(s.children, s.nparity, s.ashift, 0, s.size);
        std::vector<ldr::raidz_col> cols(static_cast<std::size_t>(s.children));
        ldr::raidz_map_layout(static_cast<std::uint64_t>(s.children), s.nparity, s.ashift, 0,
                              s.size, cols.data());
        ASSERT_EQ(g.read(0, g.bp.data()), 0) << s.children << "/" << s.nparity;
        // The layout puts the parity columns first. At offset 0 the single-parity swap does not
        // apply, so columns 0 to nparity - 1 are the parity.
        for (std::uint32_t p = 0; p < s.nparity; p++) {
            EXPECT_EQ(g.reads(static_cast<int>(cols[p].devidx)), 0)
                << s.children << "/" << s.nparity << ": parity column " << p;
        }
    }
}

TEST_F(ZfsRaidz, RebuildsEveryChoiceOfMissingDisks) {
    for (const shape &s : shapes) {
        std::vector<ldr::raidz_col> cols(static_cast<std::size_t>(s.children));
        std::uint64_t n = ldr::raidz_map_layout(static_cast<std::uint64_t>(s.children), s.nparity,
                                                s.ashift, 0, s.size, cols.data());
        // A short block does not touch every child. With five children, double parity and 1024
        // bytes there are two data and two parity columns on children 0 to 3, so losing child 4
        // costs nothing.
        unsigned holding = 0; // the children that hold a column of this block
        for (std::uint64_t c = 0; c < n; c++) {
            holding |= 1u << cols[c].devidx;
        }
        // Up to one disk more than the parity, missing.
        for (unsigned missing = 1; missing < 1u << s.children; missing++) {
            // Going one past the parity covers both the largest loss that can be rebuilt and the
            // smallest that cannot.
            if (__builtin_popcount(missing) > static_cast<int>(s.nparity) + 1) {
                continue;
            }
            // The loop below alters the children, so each mask needs its own group.
            group g(s.children, s.nparity, s.ashift, 0, s.size);
            for (int id = 0; id < s.children; id++) {
                if ((missing & 1u << id) != 0) {
                    // Present but not ONLINE, or absent from the group's children.
                    if (id % 2 == 0) {
                        // Even ids take the state route and odd ids lose their id, so most masks
                        // mix both kinds of missing disk.
                        g.child(id)->state = ldr::VDEV_STATE_CANT_OPEN;
                    } else {
                        g.child(id)->id = 99;
                    }
                }
            }
            // Only missing disks that hold a column count. In the shape above, losing children 0,
            // 1 and 4 loses two columns, which double parity still covers.
            int lost = __builtin_popcount(missing & holding);
            int expected = lost <= static_cast<int>(s.nparity) ? 0 : ldr::ERR_IO;
            EXPECT_EQ(g.read(0, g.bp.data()), expected)
                << s.children << "/" << s.nparity << ", size " << s.size << ", missing mask "
                << missing;
        }
    }
}

TEST_F(ZfsRaidz, FindsBadColumnsByTheChecksum) {
    for (const shape &s : shapes) {
        const int cols = static_cast<int>(ldr::raidz_map_layout(
            static_cast<std::uint64_t>(s.children), s.nparity, s.ashift, 0, s.size, nullptr));
        // Every single bad column; with double and triple parity, two bad ones, or one bad
        // and the others' disks missing.
        for (int bad = 0; bad < cols; bad++) {
            // -1 stands for no second column. With single parity the bound is 0, so only that
            // round runs.
            for (int other = -1; other < (s.nparity >= 2 ? cols : 0); other++) {
                if (other == bad) {
                    continue;
                }
                for (bool missing_other : {false, true}) {
                    group g(s.children, s.nparity, s.ashift, 0, s.size);
                    std::vector<ldr::raidz_col> map(static_cast<std::size_t>(s.children));
                    ldr::raidz_map_layout(static_cast<std::uint64_t>(s.children), s.nparity,
                                          s.ashift, 0, s.size, map.data());
                    // The bad column may be data or parity. The two flips lie at different bytes
                    // of their columns, 3 and 1, so the two errors do not fall in the same place.
                    g.flip(static_cast<int>(map[bad].devidx), map[bad].offset + 3);
                    if (other >= 0 && missing_other) {
                        g.child(static_cast<int>(map[other].devidx))->state =
                            ldr::VDEV_STATE_REMOVED;
                    } else if (other >= 0) {
                        g.flip(static_cast<int>(map[other].devidx), map[other].offset + 1);
                    }
                    // At most two columns are lost and shapes with a second one have at least
                    // double parity, so every combination must be recovered.
                    EXPECT_EQ(g.read(0, g.bp.data()), 0)
                        << s.children << "/" << s.nparity << " size " << s.size << ": bad " << bad
                        << ", other " << other << (missing_other ? " missing" : " bad");
                }
            }
        }
    }
}

TEST_F(ZfsRaidz, MoreDamageThanParityFails) {
    // At offset 0 children 0 and 1 hold parity and child 2 the first data column, so both parity
    // columns and some data are damaged.
    group g(5, 2, 9, 0, 4096);
    g.flip(0, 0);
    g.flip(1, 0);
    g.flip(2, 0);
    EXPECT_EQ(g.read(0, g.bp.data()), ldr::ERR_IO) << "three bad columns, two parity";
    // Child 0 holds the only parity, so nothing is left to repair the bad data on child 2.
    group h(4, 1, 9, 0, 4096);
    h.child(0)->state = ldr::VDEV_STATE_FAULTED;
    h.flip(2, 0);
    EXPECT_EQ(h.read(0, h.bp.data()), ldr::ERR_IO) << "a disk missing and a bad column, one parity";
}

TEST_F(ZfsRaidz, SingleParitySwapsTheFirstTwoColumnsEveryOtherMegabyte) {
    // The swap follows bit 20 of the offset, which is clear at 0 and set at 1 MiB and 3 MiB.
    for (std::uint64_t offset :
         {std::uint64_t{0}, std::uint64_t{1} << 20, std::uint64_t{3} << 20}) {
        group g(3, 1, 9, offset, 4096);
        std::vector<ldr::raidz_col> cols(3);
        // The layout does not apply the swap itself, so the test has to. At 1 MiB, sector 2048 % 3
        // = 2 puts the columns on children 2, 0 and 1; parity is then on column 1's child, 0,
        // instead of child 2.
        ldr::raidz_map_layout(3, 1, 9, offset, 4096, cols.data());
        // The child that holds parity: column 0's, or column 1's when swapped.
        int parity_child = static_cast<int>(cols[(offset & 1 << 20) != 0 ? 1 : 0].devidx);
        EXPECT_EQ(g.read(offset, g.bp.data()), 0) << offset;
        // Checked before a disk is taken offline, since rebuilding has to read parity.
        EXPECT_EQ(g.reads(parity_child), 0) << offset << ": parity is read from its own child";
        // Chooses a child that holds data, so the second read succeeds only if parity is taken
        // from the right column.
        g.child(parity_child == 0 ? 1 : 0)->state = ldr::VDEV_STATE_OFFLINE;
        EXPECT_EQ(g.read(offset, g.bp.data()), 0) << offset << ": rebuilt from the swapped parity";
    }
}

TEST_F(ZfsRaidz, WithoutABlockPointerTheColumnsAreTakenAsRead) {
    group g(4, 1, 9, 0, 1536);
    // With no pointer there is no checksum to compare against, so whatever the disks return is
    // accepted.
    EXPECT_EQ(g.read(0, nullptr), 0);
    // A missing disk is known by its state, not by a checksum, so parity can still replace its
    // column.
    g.child(1)->state = ldr::VDEV_STATE_OFFLINE;
    EXPECT_EQ(g.read(0, nullptr), 0) << "a missing disk is still rebuilt";
}

TEST_F(ZfsRaidz, RefusesGroupsItCannotMap) {
    // Together the rows bound the geometry: one to three parity columns, more children than
    // parity, and a unit neither below a sector nor above 8 KiB. An ashift of 14 would be 16 KiB.
    struct {
        const char *why;
        int children;
        std::uint32_t nparity;
        std::uint32_t ashift;
    } cases[] = {
        {"no parity", 3, 0, 9},          {"four parity", 6, 4, 9},
        {"no data column", 2, 2, 9},     {"units below a sector", 3, 1, 0},
        {"units above 8 KiB", 3, 1, 14},
    };
    for (const auto &c : cases) {
        // A valid group is built and written first and only then given the bad geometry, so the
        // refusal comes from the numbers and not from missing data.
        group g(3, 1, 9, 0, 4096);
        g.raidz->nchildren = static_cast<std::uint32_t>(c.children);
        g.raidz->nparity = c.nparity;
        g.raidz->ashift = c.ashift;
        EXPECT_EQ(g.read(0, g.bp.data()), ldr::ERR_IO) << c.why;
    }
}

TEST_F(ZfsRaidz, BlockReadThroughAGroupDecompresses) {
    test::zfs_test_pool t;
    ldr::zfs_vdev *raidz = t.raidz(0, 5, 2, 9, 1 << 20);
    bytes block = test::pattern(16384, 11);
    bytes stored;
    // Builds a valid LZJB stream without a compressor: a zero map before every eight bytes marks
    // them all as literals.
    for (std::size_t i = 0; i < block.size(); i++) {
        if (i % 8 == 0) {
            stored.push_back(0);
        }
        stored.push_back(block[i]);
    }
    // Rounds up to whole sectors. The 16384 bytes and 2048 maps make 18432, exactly 36 sectors, so
    // nothing is added at this size.
    stored.resize((stored.size() + 511) / 512 * 512, 0);
    test::zfs_test_pool::write_raidz(raidz, 65536, stored);
    auto bp = test::make_bp({{0, 65536}}, stored.size(), block.size(), LZJB, SHA256);
    // The checksum covers the stored bytes, so the columns can be verified before anything is
    // decompressed.
    test::set_checksum(bp, stored.data());
    test::zfs_test_pool::child(raidz, 3)->state = ldr::VDEV_STATE_OFFLINE;
    test::zfs_test_pool::disk_of(test::zfs_test_pool::child(raidz, 1)).data[65536 / 5 + 9] ^= 1;
    bytes out(block.size());
    // The read goes through the pool by block pointer, and the console must stay silent even with
    // a disk offline.
    std::string shown = console_capture::output_of(
        [&] { EXPECT_EQ(ldr::block_read(&t.pool, bp.data(), out.data(), out.size()), 0); });
    EXPECT_EQ(out, block);
    EXPECT_EQ(shown, "");
}

} // namespace
