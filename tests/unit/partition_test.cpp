// Partition tables as the tools write them: MBR slices with logical ones, GPTs behind
// protective and hybrid MBRs, disklabels, and the automatic choices of a slice or partition.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/libstand/stand.h"
#include "sys/boot/common/part_disklabel.h"
#include "sys/boot/common/part_gpt.h"
#include "sys/boot/common/part_mbr.h"

namespace {

using namespace ldr;

// A fixture image read sector by sector, as the disk driver reads a drive.
struct image {
    std::ifstream file;
    // Counts calls, not sectors: one call that fetches 32 sectors adds 1.
    int reads = 0;
    std::vector<std::uint8_t> header; // when not empty: sector 1 as a test changed it

    // Fatal ASSERT macros need a function returning void, so the constructor can only record that
    // the fixture is missing; the test runs on and its reads then fail.
    explicit image(const std::string &name)
        : file(std::string(LDR_FIXTURE_DIR) + "/" + name, std::ios::binary) {
        EXPECT_TRUE(file.is_open()) << name;
    }

    // Static, with the object passed as the context, because it is handed over as a plain function
    // beside a pointer. Returns 0 on success and 1 on failure.
    static int read(void *context, std::uint64_t block, int count, void *buffer) {
        auto *self = static_cast<image *>(context);
        self->reads++;
        // The changed sector replaces only a single-sector read of block 1; a longer read covering
        // that block gets the file's own bytes.
        if (block == 1 && count == 1 && !self->header.empty()) {
            std::memcpy(buffer, self->header.data(), SECTOR_SIZE);
            return 0;
        }
        // A read past the end leaves the stream failed, and seekg and read do nothing in that
        // state; without clearing it, one failure would spoil the reads after it.
        self->file.clear();
        self->file.seekg(static_cast<std::streamoff>(block * SECTOR_SIZE));
        self->file.read(static_cast<char *>(buffer), count * SECTOR_SIZE);
        // A short read, as at the end of the image, is a failure even though part of the buffer
        // has been filled.
        return self->file.gcount() == count * static_cast<std::streamsize>(SECTOR_SIZE) ? 0 : 1;
    }

    // The source points at this object, so the image must outlive it and stay where it is.
    sector_source source() { return {read, this}; }

    // Goes through read, so it adds 1 to the count and gives the changed sector 1 once header is
    // set.
    std::vector<std::uint8_t> sector(std::uint64_t block) {
        std::vector<std::uint8_t> s(SECTOR_SIZE);
        EXPECT_EQ(read(this, block, 1, s.data()), 0);
        return s;
    }
};

// Sector 0 supplies the primaries; the source lets mbr_read_table fetch the boot records of the
// extended chain.
mbr_table read_mbr(const std::string &name) {
    image disk(name);
    std::vector<std::uint8_t> s = disk.sector(0);
    EXPECT_TRUE(mbr_signature_ok(s.data()));
    mbr_table table{};
    mbr_read_table(disk.source(), s.data(), table);
    return table;
}

struct slice_row {
    int number; // 1-based, as in disk0sN
    std::uint8_t type;
    std::uint32_t start;
    std::uint32_t size;
};

TEST(Mbr, LogicalSlicesFollowPrimariesWithLinksCounted) {
    mbr_table t = read_mbr("disk-mbr.img");
    // sfdisk's chain: logical slices start relative to their boot record, links relative to
    // the extended slice; the third logical slice proves the links are not taken relative to
    // the record holding them.
    const slice_row rows[] = {
        {1, 0x0C, 2048, 8192},  {2, 0x05, 10240, 24576}, {3, 0x83, 34816, 4096},
        {4, 0x00, 0, 0},        {5, 0x83, 12288, 2048},  {6, 0x05, 14336, 4096},
        {7, 0x82, 16384, 2048}, {8, 0x05, 18432, 6144},  {9, 0x06, 20480, 4096},
    };
    // Four primary places, the empty one included, then a logical slice and a link for each record
    // but the last: 4 + 5 = 9. Link 8 shows the base: 10240 + 8192 = 18432, whereas counting from
    // the record at 14336 would give 22528. Slice 9 then lies 2048 after its record, at 20480.
    ASSERT_EQ(t.count, 9);
    for (const slice_row &r : rows) {
        const mbr_slice &s = t.slices[r.number - 1];
        EXPECT_EQ(s.type, r.type) << "slice " << r.number;
        EXPECT_EQ(s.start, r.start) << "slice " << r.number;
        EXPECT_EQ(s.size, r.size) << "slice " << r.number;
    }
    EXPECT_EQ(t.slices[2].status, MBR_STATUS_ACTIVE);
}

TEST(Mbr, LoopingExtendedChainStopsAtTheTableBound) {
    image disk("disk-ext-loop.img");
    std::vector<std::uint8_t> s = disk.sector(0);
    mbr_table t{};
    mbr_read_table(disk.source(), s.data(), t);
    EXPECT_EQ(t.count, MBR_SLICES_MAX);
    // One read for sector 0 above and at most one for each place in the table.
    EXPECT_LE(disk.reads, 1 + MBR_SLICES_MAX);
    // The chain repeats the two logical slices and their links.
    EXPECT_EQ(t.slices[4].start, 4096u);
    // Logical slices take the even indexes from 4 and links the odd ones, so index 8 is the first
    // logical slice met again.
    EXPECT_EQ(t.slices[6].start, 8192u);
    EXPECT_EQ(t.slices[8].start, 4096u);
}

TEST(Mbr, AutomaticChoice) {
    struct {
        const char *image;
        int chosen; // 1-based slice, 0 for none
        const char *why;
    } cases[] = {
        {"disk-choice-mbr.img", 4, "an active system slice beats an inactive one and ext2"},
        {"disk-choice-inactive.img", 2, "an inactive system slice beats active ext2"},
        {"disk-ntfs.img", 0, "NTFS never qualifies"},
        {"disk-mbr.img", 3, "active ext2 beats inactive FAT-32 and ext2"},
    };
    for (const auto &c : cases) {
        mbr_table t = read_mbr(c.image);
        // The choice is a 0-based index, or -1 when nothing qualifies, which the + 1 turns into
        // the 0 of the table above.
        EXPECT_EQ(mbr_choose_slice(t) + 1, c.chosen) << c.why;
    }
}

TEST(Mbr, TypeLines) {
    struct {
        std::uint8_t type;
        const char *line; // null: not listed
    } cases[] = {
        {0x01, "  d: FAT-12 x\n"},
        {0x0E, "  d: FAT-16 x\n"},
        {0x07, "  d: NTFS/HPFS x\n"},
        {0x0B, "  d: FAT-32 x\n"},
        {0x82, "  d: Linux swap x\n"},
        {0x83, "  d: ext2fs x\n"},
        {0xEE, "  d: Unknown fs: 0xee  x\n"},
        {0x00, nullptr},
        {0x05, nullptr},
        {0xA5, nullptr},
    };
    for (const auto &c : cases) {
        char line[80] = "";
        mbr_slice s{0, c.type, 0, 0};
        // The result says whether the type is listed. The prefix \"  d\" and the suffix \" x\" are
        // the caller's, and the line adds the colon, the name and the newline.
        EXPECT_EQ(mbr_type_line(line, sizeof line, s, "  d", " x"), c.line != nullptr);
        // EXPECT_STREQ holds a null pointer and an empty string to be different, so unlisted types
        // are judged by the result alone.
        if (c.line != nullptr) {
            EXPECT_STREQ(line, c.line);
        }
    }
}

// The GPT array comes from the loader's heap.
class Gpt : public testing::Test {
  protected:
    // Each test hands the same arena to the heap again, so no table may be kept from one test to
    // the next.
    void SetUp() override { set_heap(arena, arena + sizeof arena); }
    alignas(16) static inline std::uint8_t arena[64 * 1024];
};

// The entries outlive the image and the sector buffer; after a successful read the caller must
// pass the table to gpt_release.
gpt_table read_gpt(const std::string &name, int *result) {
    image disk(name);
    std::uint8_t buffer[SECTOR_SIZE];
    gpt_table t{};
    *result = gpt_read(disk.source(), buffer, t);
    return t;
}

TEST_F(Gpt, EntriesKeepTheirArrayPositions) {
    int result = -1;
    gpt_table t = read_gpt("disk-gpt.img", &result);
    ASSERT_EQ(result, 0);
    // Entry 8 is unused: skipped, but entry 9 keeps its number.
    const std::uint32_t indexes[] = {1, 2, 3, 4, 5, 6, 7, 9};
    // Fatal, because the loop below indexes the eight expected numbers by the table's count.
    ASSERT_EQ(t.count, 8u);
    for (std::uint32_t i = 0; i < t.count; i++)
        EXPECT_EQ(t.entries[i].index, indexes[i]);
    // Position 3 holds entry 4. The last sector is inclusive: 6272 + 8192 - 1 = 14463.
    EXPECT_EQ(t.entries[3].first, 6272u);
    EXPECT_EQ(t.entries[3].last, 6272u + 8192 - 1);
    EXPECT_EQ(t.entries[3].type.time_low, 0x516e7cb6u);
    gpt_release(t);
}

TEST_F(Gpt, ArrayOf128EntriesIsRead) {
    image disk("disk-gpt.img");
    std::uint8_t buffer[SECTOR_SIZE];
    gpt_table t{};
    ASSERT_EQ(gpt_read(disk.source(), buffer, t), 0);
    // Sector 0, the header, then the array's 32 sectors in one read, twice (count, then fill).
    EXPECT_EQ(disk.reads, 2 + 2);
    gpt_release(t);
}

TEST_F(Gpt, DamagedHeadersSendTheDiskToItsMbr) {
    struct {
        std::size_t offset;
        std::uint32_t value;
        const char *why;
    } cases[] = {
        {8, 0x0000FFFF, "revision before 1.0"},
        {24, 2, "a header that is not at its own LBA"},
        {84, 100, "entries smaller than 128 bytes"},
        {84, 384, "entries that do not divide a sector"},
        {80, 0xFFFFFFFF, "an array of four billion entries is not read"},
    };
    for (const auto &c : cases) {
        image disk("disk-gpt.img");
        disk.header = disk.sector(1);
        // Writes the value in little-endian order: 0x0000FFFF at offset 8 becomes FF FF 00 00. The
        // multiplication binds tighter than the shift, so byte i is the value shifted right by 8 *
        // i bits.
        for (int i = 0; i < 4; i++)
            disk.header[c.offset + i] = static_cast<std::uint8_t>(c.value >> 8 * i);
        // Fetching the header to change it was counted too, so the count starts again before the
        // call under test.
        disk.reads = 0;
        std::uint8_t buffer[SECTOR_SIZE];
        gpt_table t{};
        EXPECT_NE(gpt_read(disk.source(), buffer, t), 0) << c.why;
        EXPECT_EQ(t.entries, nullptr) << c.why;
        // Sector 0 and the header only: the array must not be fetched once the header is refused.
        EXPECT_EQ(disk.reads, 2) << c.why;
    }
}

TEST_F(Gpt, HybridMbrIsAGptOnlyWhenTheProtectiveEntryComesFirst) {
    int result = -1;
    gpt_table t = read_gpt("disk-hybrid-ee-first.img", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(t.count, 8u);
    gpt_release(t);
    // The first table is released before t is overwritten. The refused read leaves entries null,
    // so there is nothing to release after it.
    t = read_gpt("disk-hybrid-fat-first.img", &result);
    EXPECT_NE(result, 0);
    EXPECT_EQ(t.entries, nullptr);
    t = read_gpt("disk-mbr.img", &result);
    EXPECT_NE(result, 0);
}

TEST_F(Gpt, AutomaticChoice) {
    int result = -1;
    gpt_table t = read_gpt("disk-choice-gpt.img", &result);
    ASSERT_EQ(result, 0);
    // Basic data (6) comes first, but the first of the two UFS partitions (2) wins.
    EXPECT_EQ(t.entries[gpt_choose_partition(t)].index, 2u);
    gpt_release(t);
    t = read_gpt("disk-gpt.img", &result);
    // The UFS entry wins here although the boot, EFI and FAT entries stand before it.
    EXPECT_EQ(t.entries[gpt_choose_partition(t)].index, 4u);
    gpt_release(t);
}

TEST_F(Gpt, TypeLines) {
    int result = -1;
    gpt_table t = read_gpt("disk-gpt.img", &result);
    ASSERT_EQ(result, 0);
    const char *lines[] = {
        "p1: Brantix boot x\n",
        "p2: EFI          x\n",
        "p3: FAT/NTFS     x\n",
        "p4: Brantix UFS  x\n",
        "p5: Brantix swap x\n",
        "p6: Brantix ZFS  x\n",
        "p7: 0fc63daf-8483-4772-8e79-3d69d8477de4 x\n",
    };
    // The first seven entries have no gap before them, so position i is entry i + 1. Listed names
    // are padded to 12 characters, while an unlisted type is shown as its whole identifier.
    for (int i = 0; i < 7; i++) {
        char name[8];
        char line[80];
        std::snprintf(name, sizeof name, "p%d", i + 1);
        gpt_type_line(line, sizeof line, t.entries[i].type, name, " x");
        EXPECT_STREQ(line, lines[i]);
    }
    gpt_release(t);
}

TEST(Disklabel, FdiskLabelInASystemSlice) {
    image disk("disk-label.img");
    std::vector<std::uint8_t> label = disk.sector(2048 + DISKLABEL_SECTOR);
    ASSERT_TRUE(disklabel_magic_ok(label.data()));
    EXPECT_EQ(disklabel_partition_count(label.data()), 6);
    struct {
        int index;
        std::uint32_t offset;
        std::uint32_t size;
        std::uint8_t fstype;
    } rows[] = {
        {0, 2048, 8192, FS_UFS},    {1, 10240, 2048, FS_SWAP},   {2, 2048, 16384, FS_UNUSED},
        {4, 12288, 2048, FS_VINUM}, {5, 14336, 1024, FS_UNUSED},
    };
    // Offsets count from the start of the disk, not of the slice: partition 0 begins at 2048,
    // where the slice does. Partition 2 spans the slice, 2048 + 16384 = 18432, which is where the
    // second slice starts. Index 3 is counted among the six but not checked.
    for (const auto &r : rows) {
        disklabel_partition p = disklabel_entry(label.data(), r.index);
        EXPECT_EQ(p.offset, r.offset) << r.index;
        EXPECT_EQ(p.size, r.size) << r.index;
        EXPECT_EQ(p.fstype, r.fstype) << r.index;
    }
    // The second system slice holds no label.
    EXPECT_FALSE(disklabel_magic_ok(disk.sector(18432 + DISKLABEL_SECTOR).data()));
}

} // namespace
