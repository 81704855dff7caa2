// The BIOS disk driver on the simulated PC: the probe, region selection on tool-made tables,
// CHS and EDD transfers with their limits, bounce buffers, retries, and the handoff words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sim/disk.h"
#include "sim/firmware_costs.h"
#include "sim/memory.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

using namespace ldr;

constexpr std::uint32_t HIGH_HEAP = 0x200000; // above 1 MB: the BIOS cannot reach it
// The heap covers 0x200000 to 0x2FFFFF, so a buffer from ldr::malloc takes the driver's bounce
// path.
constexpr std::uint32_t HEAP_SIZE = 0x100000;

std::string fixture(const char *name) {
    return std::string(LDR_FIXTURE_DIR) + "/" + name;
}

// A sparse image of `bytes` whose sector n holds n in its first 8 bytes.
// A path of this test process's own: ctest runs the tests of this file side by side.
std::string temp_path(const char *name) {
    return testing::TempDir() + std::to_string(::getpid()) + "-" + name;
}

// Only sectors 0 to 199 are numbered, so a test that checks contents with sector_number must stay
// below 200. The rest of a larger image is a hole that reads as zeros. The stream is closed on
// return, so the caller finds the numbers in the file.
std::string numbered_image(const char *name, std::uint64_t bytes) {
    std::string path = temp_path(name);
    std::filesystem::remove(path);
    std::ofstream f(path, std::ios::binary);
    std::filesystem::resize_file(path, bytes);
    for (std::uint64_t s = 0; s < 200; s++) {
        f.seekp(static_cast<std::streamoff>(s * SECTOR_SIZE));
        f.write(reinterpret_cast<const char *>(&s), sizeof s);
    }
    return path;
}

std::uint64_t sector_number(const std::uint8_t *sector) {
    std::uint64_t n;
    // Copied byte by byte because a sector inside a byte buffer need not be aligned for a 64-bit
    // load.
    std::memcpy(&n, sector, sizeof n);
    return n;
}

// What the probe printed on the video console.
std::string probe() {
    // The probe reports through the console, so output has to be switched on before bd_probe runs,
    // or there is no text to capture. The failure check is EXPECT_EQ because ASSERT_EQ cannot be
    // used in a function that returns a value.
    vidconsole.flags = CONSOLE_PRESENT_INPUT | CONSOLE_PRESENT_OUTPUT | CONSOLE_ACTIVE_INPUT |
                       CONSOLE_ACTIVE_OUTPUT;
    vidconsole.init(1);
    std::string before = sim::captured_output();
    EXPECT_EQ(bd_probe(), 0);
    return sim::captured_output().substr(before.size());
}

// A test calls boot, opens a region through open or whole, and compares the driver's results with
// the calls logged in sim::disk_stats(). The driver's drive table, the heap and that log are
// global, so boot sets them up anew and may be called several times in one test.
class BiosDisk : public testing::Test {
  protected:
    // Starts the machine with `options`, places the heap above 1 MB and probes the drives.
    void boot(std::initializer_list<const char *> options) {
        ASSERT_EQ(sim::start(options), 0);
        // The count is a global of the driver and outlives a machine. Tests that boot several
        // machines in a loop rely on unit 0 being the first drive of the newest one.
        bd_drive_count = 0;
        set_heap(ptr_of_phys(HIGH_HEAP), ptr_of_phys(HIGH_HEAP + HEAP_SIZE));
        probe_output = probe();
        // Done after the probe, so that its parameter and EDD calls do not count as the test's. As
        // the assignment also clears keep_log, the flag is set last.
        sim::disk_stats() = {};
        sim::disk_stats().keep_log = true;
    }

    // Opens a region; the result, with slice and partition as the open left them.
    struct region {
        int error;
        std::int32_t slice;
        std::int32_t partition;
        std::uint64_t base;
        std::uint32_t flags;
        int slices;
    };
    // Slice and partition are parameters by value, so the changes bd_open_region makes to them
    // stay in this call and reach the test through the returned region. An open that gives no
    // state leaves base, flags and slices at 0, which is what the error rows of the tables expect.
    region open(int unit, std::int32_t slice, std::int32_t partition) {
        disk_state *st = nullptr;
        // Initialisers in braces are evaluated from left to right, so the open runs first and the
        // slice and partition copied after it are the updated ones. For example, slice 0 goes in
        // and the chosen slice 3 is stored.
        region r{bd_open_region(unit, slice, partition, &st), slice, partition, 0, 0, 0};
        if (st != nullptr) {
            r.base = st->base;
            r.flags = st->flags;
            r.slices = st->mbr.count;
            bd_close_region(st);
        }
        return r;
    }

    // A state for transfers on `unit` (the whole disk).
    disk_state *whole(int unit) {
        std::int32_t slice = -1;
        std::int32_t partition = -1;
        disk_state *st = nullptr;
        EXPECT_EQ(bd_open_region(unit, slice, partition, &st), 0);
        sim::disk_stats().log.clear();
        return st;
    }

    // Drops only resets (function 0x00); other calls, such as a parameter query (0x08), would
    // still be in the list.
    std::vector<sim::disk_call> transfers() {
        std::vector<sim::disk_call> t;
        for (const sim::disk_call &c : sim::disk_stats().log)
            if (c.function != 0x00)
                t.push_back(c);
        return t;
    }

    std::string probe_output;
};

TEST_F(BiosDisk, ProbeFindsFloppiesThenHardDisks) {
    std::string floppy = numbered_image("floppy.img", 1474560);
    std::string disk = numbered_image("disk.img", 8 << 20);
    // The floppy stands between the two disks on the command line, yet gets unit 0: units follow
    // the order of the probe, floppies first. The temporary option string lives until the call to
    // boot has returned.
    boot({"--disk", disk.c_str(), "--floppy", floppy.c_str(), "--disk", (disk + ",noedd").c_str()});
    EXPECT_EQ(probe_output, "BIOS drive A: is disk0\nBIOS drive C: is disk1\n"
                            "BIOS drive D: is disk2\n");
    ASSERT_EQ(bd_drive_count, 3);
    EXPECT_EQ(bd_drives[0].number, 0x00u);
    EXPECT_EQ(bd_drives[0].flags, DRIVE_FLOPPY);
    EXPECT_EQ(bd_drives[0].drive_type, 4u) << "1.44 MB drive";
    EXPECT_EQ(bd_drives[1].flags, DRIVE_EDD | DRIVE_EDD3);
    EXPECT_EQ(bd_drives[2].flags, 0u);
    // Units and BIOS numbers differ as soon as there is a floppy: 0x80 is unit 1 here and 0x81 is
    // unit 2. Without a match either lookup gives -1.
    EXPECT_EQ(bd_unit_of_drive(0x81), 2);
    EXPECT_EQ(bd_unit_of_drive(0x82), -1);
    EXPECT_EQ(bd_drive_of_unit(1), 0x80);
    EXPECT_EQ(bd_drive_of_unit(3), -1);
}

TEST_F(BiosDisk, ProbeStopsAtTheHardDiskCountOfTheBiosDataArea) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    // Started without boot, since boot would probe before the count could be changed.
    ASSERT_EQ(sim::start({"--disk", disk.c_str(), "--disk", disk.c_str()}), 0);
    // Byte 0x475 holds the number of hard disks. With 1 stored there, the second disk must not be
    // found, although the simulator would answer for it.
    sim::write8(0x475, 1);
    EXPECT_EQ(probe(), "BIOS drive C: is disk0\n");
}

TEST_F(BiosDisk, RegionSelection) {
    // Units follow the order given here: 0 is the MBR disk, 1 the labelled one, 2 GPT, 3 the GPT
    // choice, 4 NTFS and 5 the hybrid. Unit 6 in the last row is one too many.
    boot({"--disk", fixture("disk-mbr.img").c_str(), "--disk", fixture("disk-label.img").c_str(),
          "--disk", fixture("disk-gpt.img").c_str(), "--disk",
          fixture("disk-choice-gpt.img").c_str(), "--disk", fixture("disk-ntfs.img").c_str(),
          "--disk", fixture("disk-hybrid-fat-first.img").c_str()});
    // On input, slice -1 means the whole disk, 0 an automatic choice and 1 or more a given slice.
    // Partition -1 means no letter, 0 is a, and PARTITION_GPT makes the slice number a GPT index.
    // The columns marked after hold what the open wrote back; a failed open may have changed them
    // too, as in the bad label row, where -1 has already become 0 for partition a.
    struct {
        int unit;
        std::int32_t slice, partition;
        int error;
        std::int32_t slice_after, partition_after;
        std::uint64_t base;
        const char *why;
    } cases[] = {
        {0, -1, -1, 0, -1, -1, 0, "disk0: is the whole disk"},
        {0, 1, -1, 0, 1, -1, 2048, "a primary slice"},
        {0, 5, -1, 0, 5, -1, 12288, "the first logical slice"},
        {0, 9, -1, 0, 9, -1, 20480, "the third logical slice, after two links"},
        {0, 0, -1, 0, 3, -1, 34816, "the automatic choice: active ext2"},
        {0, 10, -1, ERR_NOENT, 10, -1, 0, "past the slice table"},
        {0, 1, 0, ERR_NOENT, 1, 0, 0, "a letter on a slice without a label"},
        {1, 1, -1, 0, 1, 0, 2048, "a system slice without a letter opens a"},
        {1, 1, 1, 0, 1, 1, 10240, "partition b"},
        {1, 1, 2, 0, 1, 2, 2048, "c spans the slice"},
        {1, 1, 6, ERR_PART, 1, 6, 0, "a letter beyond the label's six partitions"},
        {1, 2, -1, ERR_NOENT, 2, 0, 0, "a system slice with a bad label"},
        {1, 0, -1, 0, 1, 0, 2048, "the active system slice is chosen"},
        {2, -1, -1, 0, -1, -1, 0, "a GPT disk as a whole"},
        {2, 4, PARTITION_GPT, 0, 4, PARTITION_GPT, 6272, "GPT partition 4"},
        {2, 9, PARTITION_GPT, 0, 9, PARTITION_GPT, 16256, "numbering keeps the unused entry"},
        {2, 8, PARTITION_GPT, ERR_NOENT, 8, PARTITION_GPT, 0, "the unused entry"},
        {2, 0, PARTITION_GPT, 0, 4, PARTITION_GPT, 6272, "the first UFS partition"},
        {2, 1, -1, 0, 1, -1, 1, "s-syntax reads the protective MBR"},
        {3, 0, PARTITION_GPT, 0, 2, PARTITION_GPT, 2048, "UFS beats basic data"},
        {4, 0, -1, ERR_NOENT, 0, -1, 0, "nothing to choose from NTFS"},
        {5, 1, -1, 0, 1, -1, 2176, "FAT before 0xEE: an MBR disk"},
        {6, -1, -1, ERR_NXIO, -1, -1, 0, "no such unit"},
    };
    for (const auto &c : cases) {
        region r = open(c.unit, c.slice, c.partition);
        EXPECT_EQ(r.error, c.error) << c.why;
        EXPECT_EQ(r.slice, c.slice_after) << c.why;
        EXPECT_EQ(r.partition, c.partition_after) << c.why;
        EXPECT_EQ(r.base, c.base) << c.why;
    }
    // Masking both flags and comparing with one proves that the other is clear: a disk is read
    // either as GPT or as MBR.
    EXPECT_EQ(open(2, -1, -1).flags & (DISK_GPT_OK | DISK_MBR_OK), DISK_GPT_OK);
    EXPECT_EQ(open(5, -1, -1).flags & (DISK_GPT_OK | DISK_MBR_OK), DISK_MBR_OK);
    EXPECT_NE(open(1, 1, -1).flags & DISK_LABEL_OK, 0u);
}

TEST_F(BiosDisk, DiskGivenOverWholeToALabel) {
    boot({"--disk", fixture("disk-dedicated.img").c_str()});
    // On such a disk, slices 1 to 4 do not move the start: it comes from the label alone. So slice
    // 3 with letter 4 (e) lies at 10240, counted from the start of the disk.
    struct {
        std::int32_t slice, partition;
        std::uint64_t base;
        const char *why;
    } cases[] = {
        {-1, 0, 0, "disk0a: partition a, placed against c"},
        {-1, 1, 8192, "disk0b"},
        {1, -1, 0, "any slice of the placeholder table is the whole disk"},
        {3, 4, 10240, "and its letters are the label's"},
        {0, -1, 0, "nothing to choose"},
    };
    for (const auto &c : cases) {
        region r = open(0, c.slice, c.partition);
        EXPECT_EQ(r.error, 0) << c.why;
        EXPECT_EQ(r.base, c.base) << c.why;
        // The slice comes back as it was given, even 0: with no real slices, the automatic choice
        // leaves it alone.
        EXPECT_EQ(r.slice, c.slice) << c.why;
    }
    EXPECT_EQ(open(0, 5, -1).error, ERR_NOENT) << "past the four entries";
}

TEST_F(BiosDisk, LoopingExtendedChainEnds) {
    boot({"--disk", fixture("disk-ext-loop.img").c_str()});
    // The links of this extended partition lead back into the chain. The open has to end by itself
    // and still succeed; the slice count stopping at MBR_SLICES_MAX shows that the size of the
    // table ends the walk.
    region r = open(0, -1, -1);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.slices, MBR_SLICES_MAX);
}

TEST_F(BiosDisk, ChsCannotReachPastCylinder1023) {
    // 1024 cylinders of 16 heads and 63 sectors, and room beyond them for EDD.
    std::string path = numbered_image("big.img", 600ull << 20);
    boot({"--disk", (path + ",chs=1024/16/63,noedd").c_str()});
    disk_state *st = whole(0);
    ASSERT_NE(st, nullptr);
    std::uint8_t *buffer = static_cast<std::uint8_t *>(ldr::malloc(SECTOR_SIZE));
    // 1024 * 16 * 63 = 1032192 is the first sector on cylinder 1024, one more than the ten
    // cylinder bits of a CHS call can hold. The image has 1228800 sectors, so the sector exists
    // and only the addressing fails. The sector before it is cylinder 1023, head 15, sector 63.
    const std::uint64_t past = 1024ull * 16 * 63;
    EXPECT_EQ(bd_sector_read(st, past, 1, buffer), -1);
    std::size_t resets = 0;
    // Counted from the raw log, since transfers() leaves resets out.
    for (const sim::disk_call &c : sim::disk_stats().log)
        resets += c.function == 0x00;
    EXPECT_EQ(resets, 2u) << "a reset before the second and third attempts";
    EXPECT_TRUE(transfers().empty()) << "no read call names the cylinder";
    // The last track below the limit is read.
    EXPECT_EQ(bd_sector_read(st, past - 1, 1, buffer), 0);
    ASSERT_EQ(transfers().size(), 1u);
    EXPECT_EQ(transfers()[0].function, 0x02);
    bd_close_region(st);
}

TEST_F(BiosDisk, HighBuffersBounceInChunksSplitAtTracks) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    std::string floppy = numbered_image("floppy.img", 2949120); // 36 sectors a track
    struct chunk {
        std::uint64_t lba;
        std::uint32_t count;
    };
    // Each read starts at sector 60. On the hard disk a track ends at 63, so CHS reads 3 sectors,
    // then 18 at a time, and 1 for the rest of 40. On the floppy a track of 36 ends at 72: 12
    // sectors, then 18, then 10. Extended calls ignore tracks, so 100 sectors are just 64 and 36.
    struct {
        const char *why;
        const char *option;
        std::string image;
        std::uint8_t function;
        std::vector<chunk> chunks;
    } cases[] = {
        {"extended calls: blocks across tracks, at most 64 bounced",
         "--disk",
         disk,
         0x42,
         {{60, 64}, {124, 36}}},
        {"CHS calls on a hard disk: at most 18 sectors",
         "--disk",
         disk + ",noedd",
         0x02,
         {{60, 3}, {63, 18}, {81, 18}, {99, 1}}},
        {"a floppy: at most 18 sectors, however long its track",
         "--floppy",
         floppy,
         0x02,
         {{60, 12}, {72, 18}, {90, 10}}},
    };
    for (const auto &c : cases) {
        boot({c.option, c.image.c_str()});
        disk_state *st = whole(0);
        ASSERT_NE(st, nullptr) << c.why;
        // The length of the request is the sum of its expected chunks, so a row cannot disagree
        // with itself.
        int count = 0;
        for (const chunk &k : c.chunks)
            count += static_cast<int>(k.count);
        auto *high = static_cast<std::uint8_t *>(ldr::malloc(count * SECTOR_SIZE));
        // Checks the premise of the test: below 1 MB the driver could fill the buffer directly,
        // and the chunk sizes would be different.
        ASSERT_GE(phys_of(high), 0x100000u);
        ASSERT_EQ(bd_sector_read(st, 60, count, high), 0) << c.why;
        std::vector<sim::disk_call> t = transfers();
        ASSERT_EQ(t.size(), c.chunks.size()) << c.why;
        for (std::size_t i = 0; i < t.size(); i++) {
            EXPECT_EQ(t[i].function, c.function) << c.why;
            EXPECT_EQ(t[i].lba, c.chunks[i].lba) << c.why;
            EXPECT_EQ(t[i].count, c.chunks[i].count) << c.why;
            EXPECT_LT(t[i].buffer, 0x100000u) << c.why << ": the bounce buffer";
            // The first and the last byte must have the same address above bit 15. The -1 picks
            // the last byte itself, so a buffer that ends exactly on a boundary still passes.
            EXPECT_EQ(t[i].buffer / 0x10000, (t[i].buffer + t[i].count * SECTOR_SIZE - 1) / 0x10000)
                << c.why << ": within 64 KB";
        }
        // Each sector carries its own number, so a chunk copied to the wrong place or overwritten
        // in the bounce buffer shows up. The highest one, 159, is within the numbered 200.
        for (int i = 0; i < count; i++)
            EXPECT_EQ(sector_number(high + i * SECTOR_SIZE), 60u + i) << c.why;
        ldr::free(high);
        bd_close_region(st);
    }

    boot({"--disk", disk.c_str()});
    disk_state *st = whole(0);
    ASSERT_NE(st, nullptr);
    // A buffer the BIOS can reach is filled directly, at most 127 sectors a call.
    auto *low = static_cast<std::uint8_t *>(ptr_of_phys(0x50000));
    // 200 sectors split into 127 and 73. 127 sectors are 0xFE00 bytes, the most whole sectors that
    // stay below 64 KB.
    ASSERT_EQ(bd_sector_read(st, 0, 200, low), 0);
    std::vector<sim::disk_call> t = transfers();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].buffer, 0x50000u);
    EXPECT_EQ(t[0].count, 127u);
    EXPECT_EQ(t[1].lba, 127u);
    EXPECT_EQ(t[1].count, 73u);
    EXPECT_EQ(sector_number(low + 199 * SECTOR_SIZE), 199u);
    bd_close_region(st);
}

TEST_F(BiosDisk, FloppyBuffersAcrossA64KBoundaryBounce) {
    std::string path = numbered_image("floppy.img", 1474560);
    boot({"--floppy", path.c_str()});
    disk_state *st = whole(0);
    ASSERT_NE(st, nullptr);
    // The four sectors run from 0x4FC00 to 0x503FF, across 0x50000. All of it is below 1 MB, so
    // the boundary is the only reason to bounce.
    auto *crossing = static_cast<std::uint8_t *>(ptr_of_phys(0x50000 - 2 * SECTOR_SIZE));
    ASSERT_EQ(bd_sector_read(st, 0, 4, crossing), 0);
    std::vector<sim::disk_call> t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].function, 0x02);
    EXPECT_NE(t[0].buffer, 0x50000u - 2 * SECTOR_SIZE);
    EXPECT_EQ(t[0].buffer / 0x10000, (t[0].buffer + 4 * SECTOR_SIZE - 1) / 0x10000);
    // Sector 3 lies beyond the boundary in the caller's buffer, so its number shows that the copy
    // back covered both sides.
    EXPECT_EQ(sector_number(crossing + 3 * SECTOR_SIZE), 3u);

    sim::disk_stats().log.clear();
    auto *inside = static_cast<std::uint8_t *>(ptr_of_phys(0x50000));
    // The buffer starts on a boundary and stays inside its 64 KB, so it is used directly. Sectors
    // 16 and 17 end the first track, and 18 and 19 need a second call.
    ASSERT_EQ(bd_sector_read(st, 16, 4, inside), 0);
    t = transfers();
    ASSERT_EQ(t.size(), 2u) << "split at the end of the 18-sector track";
    EXPECT_EQ(t[0].buffer, 0x50000u);
    EXPECT_EQ(t[1].lba, 18u);
    bd_close_region(st);
}

TEST_F(BiosDisk, FailedTransfersAreRetriedAfterResets) {
    std::string path = numbered_image("disk.img", 8 << 20);
    // Sector 5 lies inside the four sectors read, 3 to 6. The number after the colon is how many
    // reads of it fail: with 2 the third attempt gets through, with 3 none does.
    struct {
        const char *faults;
        int result;
        int calls; // transfer calls made
        const char *why;
    } cases[] = {
        {",badsector=5:2", 0, 3, "the third attempt succeeds"},
        {",badsector=5:2,resetfail", 0, 3, "a failing reset does not stop the retries"},
        {",badsector=5:3", -1, 3, "three failures fail the transfer"},
        {",badsector=5:2,noedd", 0, 3, "CHS transfers are retried alike"},
    };
    for (const auto &c : cases) {
        boot({"--disk", (path + c.faults).c_str()});
        disk_state *st = whole(0);
        ASSERT_NE(st, nullptr);
        std::uint8_t buffer[4 * SECTOR_SIZE];
        EXPECT_EQ(bd_sector_read(st, 3, 4, buffer), c.result) << c.why;
        std::vector<sim::disk_call> log = sim::disk_stats().log;
        // A reset stands between two attempts but not after the last one: 3 transfers and 2 resets
        // make 5 log entries, with the resets at indexes 1 and 3.
        ASSERT_EQ(log.size(), static_cast<std::size_t>(2 * c.calls - 1)) << c.why;
        for (std::size_t i = 0; i < log.size(); i++)
            EXPECT_EQ(log[i].function == 0x00, i % 2 == 1) << c.why << ": call " << i;
        if (c.result == 0) {
            // The read began at sector 3, so index 2 is sector 5, the one that had failed.
            EXPECT_EQ(sector_number(buffer + 2 * SECTOR_SIZE), 5u) << c.why;
        }
        bd_close_region(st);
    }
}

TEST_F(BiosDisk, AnEmptyFloppyDriveFailsAtOnce) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    boot({"--empty-floppy", "--disk", disk.c_str()});
    EXPECT_EQ(probe_output, "BIOS drive A: is disk0\nBIOS drive C: is disk1\n");
    // The probe lists the drive because it answers the parameter call; only the open, which has to
    // read, finds that there is no medium.
    EXPECT_EQ(open(0, -1, -1).error, ERR_IO);
    // One read for the GPT's protective MBR, one for the MBR itself; no resets, no retries.
    std::vector<sim::disk_call> reads;
    // Only parameter calls are left out here. A reset would stay in the list, so a count of two
    // also proves that there was none.
    for (const sim::disk_call &c : sim::disk_stats().log)
        if (c.function != 0x08)
            reads.push_back(c);
    ASSERT_EQ(reads.size(), 2u);
    for (const sim::disk_call &c : reads) {
        EXPECT_EQ(c.function, 0x02);
        EXPECT_TRUE(c.failed);
    }

    // A floppy with a medium whose sector fails is still read again after resets.
    std::string floppy = numbered_image("floppy.img", 1474560);
    boot({"--floppy", (floppy + ",badsector=5:2").c_str()});
    disk_state *st = whole(0);
    ASSERT_NE(st, nullptr);
    std::uint8_t buffer[SECTOR_SIZE];
    EXPECT_EQ(bd_sector_read(st, 5, 1, buffer), 0);
    // whole() clears the log but not the counters. The count is still exact, because boot set it
    // to zero and the open does not touch sector 5.
    EXPECT_EQ(sim::disk_stats().resets, 2u);
    EXPECT_EQ(sector_number(buffer), 5u);
    bd_close_region(st);
}

TEST_F(BiosDisk, UncachedStrategy) {
    std::string path = numbered_image("disk.img", 8 << 20);
    boot({"--disk", (path + ",badsector=7:3").c_str()});
    // The uncached strategy works on the open state in desc.data. As that is the whole disk, block
    // numbers are disk sectors.
    device_desc desc{&biosdisk, DEV_TYPE_DISK, 0, whole(0), -1, -1};
    ASSERT_NE(desc.data, nullptr);
    std::uint8_t buffer[2 * SECTOR_SIZE];
    std::size_t done = 99;
    EXPECT_EQ(bd_uncached_strategy(&desc, DEV_READ, 2, sizeof buffer, buffer, &done), 0);
    EXPECT_EQ(done, sizeof buffer);
    EXPECT_EQ(sector_number(buffer + SECTOR_SIZE), 3u);
    // The request covers sectors 6 and 7, and 7 fails all three attempts. Sector 6 alone is not
    // reported as done: the count is 0 for the whole request.
    EXPECT_EQ(bd_uncached_strategy(&desc, DEV_READ, 6, sizeof buffer, buffer, &done), ERR_IO);
    EXPECT_EQ(done, 0u);
    // Direction 3 is neither DEV_READ nor DEV_WRITE; the driver answers it with ERR_ROFS.
    EXPECT_EQ(bd_uncached_strategy(&desc, 3, 2, sizeof buffer, buffer, &done), ERR_ROFS);
    sim::disk_stats().log.clear();
    EXPECT_EQ(bd_uncached_strategy(&desc, DEV_READ, 2, 0, buffer, &done), 0);
    EXPECT_TRUE(sim::disk_stats().log.empty()) << "no blocks, no call";

    // Writes land in the simulator's overlay and read back; the image stays as it was.
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(bd_uncached_strategy(&desc, DEV_WRITE, 40, sizeof buffer, buffer, &done), 0);
    std::uint8_t back[2 * SECTOR_SIZE] = {};
    EXPECT_EQ(bd_uncached_strategy(&desc, DEV_READ, 40, sizeof back, back, &done), 0);
    EXPECT_EQ(std::memcmp(back, buffer, sizeof back), 0);
    std::ifstream image(path, std::ios::binary);
    image.seekg(40 * SECTOR_SIZE);
    std::uint64_t n = 0;
    image.read(reinterpret_cast<char *>(&n), sizeof n);
    // Sector 40 of the file still holds the number that numbered_image put there. As n starts at
    // 0, a failed read could not pass for it.
    EXPECT_EQ(n, 40u);
    // The strategy calls only borrow the state; the test opened it through whole(), so the test
    // closes it.
    bd_close_region(static_cast<disk_state *>(desc.data));
}

TEST_F(BiosDisk, StrategyReadsRelativeToTheOpenRegion) {
    boot({"--disk", fixture("disk-label.img").c_str()});
    device_desc desc{&biosdisk, DEV_TYPE_DISK, 0, nullptr, 1, 1}; // disk0s1b
    ASSERT_EQ(biosdisk.open(nullptr, &desc), 0);
    std::uint8_t got[2 * SECTOR_SIZE];
    std::size_t done = 0;
    // Block 1 counts from the start of partition b, so the driver has to add the base: 10240 + 1 =
    // 10241.
    ASSERT_EQ(biosdisk.strategy(&desc, DEV_READ, 1, sizeof got, got, &done), 0);
    EXPECT_EQ(done, sizeof got);
    // Partition b starts at sector 10240 of the disk: the label copy at 2049 names it.
    std::vector<char> want(sizeof got);
    std::ifstream image(fixture("disk-label.img"), std::ios::binary);
    image.seekg((10240 + 1) * SECTOR_SIZE);
    image.read(want.data(), static_cast<std::streamsize>(want.size()));
    EXPECT_EQ(std::memcmp(got, want.data(), sizeof got), 0);
    // The log also holds the table and label reads of the open, so only its last entry is the
    // strategy's.
    EXPECT_EQ(transfers().back().lba, 10241u);
    file_slot slot{};
    // Close gets a file slot, not a descriptor, and finds the descriptor through device_data. It
    // must clear desc.data, or the descriptor would keep pointing to a closed state.
    slot.device_data = &desc;
    EXPECT_EQ(biosdisk.close(&slot), 0);
    EXPECT_EQ(desc.data, nullptr);
}

TEST(BiosDiskText, SizeTexts) {
    // Two blocks make 1 KB. Up to 9999 a value keeps its unit; from 10000 on it is divided by 1024
    // and rounded down. So 10000 KB become 9 MB, 10239999 KB are still 9999 MB, and 10240000 KB
    // are 10000 MB and therefore 9 GB. A single block rounds down to 0 KB.
    struct {
        std::uint64_t blocks;
        const char *text;
    } cases[] = {
        {2 * 9999, "009999KB"},           {2 * 10000, "000009MB"},
        {2ull * 10239999, "009999MB"},    {2ull * 10240000, "000009GB"},
        {2ull * 10485760000, "000009TB"}, {1, "000000KB"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(bd_size_text(c.blocks), c.text) << c.blocks;
}

TEST_F(BiosDisk, GeometryWords) {
    std::string path = numbered_image("big.img", 600ull << 20);
    boot({"--disk", (path + ",chs=1024/16/63").c_str(), "--disk", path.c_str()});
    // Sectors 63, highest head 15, highest cylinder 1023 (0x3FF) split over two fields.
    EXPECT_EQ(bd_drive_geometry(0), 0x03FF0F3Fu);
    // 600 MB: 32 heads of 63 sectors, 609 cylinders (highest 608 = 0x260).
    EXPECT_EQ(bd_drive_geometry(1), 0x02601F3Fu);
    // A missing disk gets a fixed word in the same layout instead of an error: highest cylinder
    // 79, highest head 1, 15 sectors.
    EXPECT_EQ(bd_drive_geometry(2), 0x004F010Fu) << "no such disk";
}

TEST_F(BiosDisk, RootDeviceWords) {
    std::string floppy = numbered_image("floppy.img", 1474560);
    boot({"--floppy", floppy.c_str(), "--disk", fixture("disk-mbr.img").c_str(), "--disk",
          fixture("disk-label.img").c_str()});
    // The word holds 0xA at the top, slice + 1 from bit 20, the unit from bit 16, the partition
    // from bit 8 and the kind in the low byte. For disk2s1 that is 0xA0210000: slice 1 is stored
    // as 2, and the unit is 1 because the floppy is not counted among the hard disks. A
    // root_disk_unit of 3 turns 0x21 into 0x23.
    struct {
        int unit;
        std::int32_t slice, partition;
        const char *root_disk_unit;
        std::uint32_t word;
        const char *why;
    } cases[] = {
        {2, 1, -1, nullptr, 0xA0210000, "disk2s1 opens a: slice 1, unit 1, partition 0"},
        {2, 1, 1, nullptr, 0xA0210100, "partition b"},
        {2, 0, -1, nullptr, 0xA0210000, "the automatic choice made explicit"},
        {2, 1, 1, "3", 0xA0230100, "root_disk_unit replaces the unit"},
        {2, 1, 1, "0x0", 0xA0200100, "in any base"},
        {2, 1, 1, "3x", 0xA0210100, "but only when it is wholly a number"},
        {1, 5, -1, nullptr, 0xFFFFFF00, "no partition: the unmasked -1 fills the high bits"},
        {0, -1, -1, nullptr, 0xFFFFFF02, "a floppy is kind 2"},
    };
    for (const auto &c : cases) {
        // The variable stays set from row to row, so rows without a value have to remove it.
        if (c.root_disk_unit != nullptr)
            ASSERT_EQ(ldr::setenv("root_disk_unit", c.root_disk_unit, 1), 0);
        else
            (void)ldr::unsetenv("root_disk_unit");
        device_desc desc{&biosdisk, DEV_TYPE_DISK, c.unit, nullptr, c.slice, c.partition};
        EXPECT_EQ(static_cast<std::uint32_t>(bd_root_device(&desc)), c.word) << c.why;
    }
    device_desc missing{&biosdisk, DEV_TYPE_DISK, 3, nullptr, -1, -1};
    EXPECT_EQ(bd_root_device(&missing), -1) << "no such unit";
    // Slice 2 of this disk is the system slice with the bad label, so the region fails to open and
    // no word can be made.
    device_desc bad{&biosdisk, DEV_TYPE_DISK, 2, nullptr, 2, 0};
    EXPECT_EQ(bd_root_device(&bad), -1) << "a region that cannot be opened";
}

} // namespace

namespace {

using sim_test::bios_int;
using sim_test::carry;

// INT 13h returns its status in AH, bits 8 to 15 of EAX; the shift is done before the mask.
std::uint8_t status(const ldr::bios_call_regs &r) {
    return r.eax >> 8 & 0xFF;
}

TEST(SimDisk, DriveParameters) {
    std::string floppy = numbered_image("floppy.img", 1474560);
    std::string disk = numbered_image("disk.img", 8 << 20);
    ASSERT_EQ(sim::start({"--floppy", floppy.c_str(), "--disk", disk.c_str(), "--disk",
                          (disk + ",chs=20/4/17").c_str()}),
              0);
    ldr::bios_call_regs r = bios_int(0x13, {.eax = 0x0800, .edx = 0x00});
    ASSERT_FALSE(carry(r));
    // Function 0x08 returns the highest cylinder and head, not their counts: 80 cylinders give 79
    // in CH, and 2 heads give 1 in DH. Sectors are numbered from 1, so CL is the count itself.
    EXPECT_EQ(r.ecx & 0xFFFF, 79u << 8 | 18) << "80 cylinders of 18 sectors";
    EXPECT_EQ(r.edx & 0xFFFF, 1u << 8 | 1) << "2 heads, 1 floppy";
    EXPECT_EQ(r.ebx & 0xFF, 4u) << "1.44 MB drive type";
    // DL counts drives of the same kind only, so the second hard disk reports 2 in spite of the
    // floppy.
    r = bios_int(0x13, {.eax = 0x0800, .edx = 0x81});
    ASSERT_FALSE(carry(r));
    EXPECT_EQ(r.ecx & 0xFFFF, 19u << 8 | 17);
    EXPECT_EQ(r.edx & 0xFFFF, 3u << 8 | 2) << "4 heads, 2 hard disks";
    EXPECT_TRUE(carry(bios_int(0x13, {.eax = 0x0800, .edx = 0x82})));
    EXPECT_EQ(sim::read8(0x475), 2) << "hard-disk count in the BIOS data area";
}

TEST(SimDisk, CommandLineErrors) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    std::string odd = numbered_image("odd.img", 1000000);
    std::string fifo = temp_path("disk.fifo");
    ::unlink(fifo.c_str());
    // mkfifo fails if the name already exists, which is why a leftover is removed first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string bad[] = {
        disk + ",chs=0/16/63",
        disk + ",chs=1025/16/63",
        disk + ",chs=10/16/64",
        disk + ",badsector=5",
        disk + ",turbo",
        testing::TempDir() + "missing.img",
        testing::TempDir(),
        fifo, // neither a file nor a block device (a FIFO would block)
        odd,  // not whole sectors
        numbered_image("tiny.img", 100),
    };
    for (const std::string &option : bad)
        EXPECT_EQ(sim::start({"--disk", option.c_str()}), sim::EXIT_USAGE) << option;
    EXPECT_EQ(sim::start({"--floppy", odd.c_str()}), sim::EXIT_USAGE) << "no floppy format";
    // The same image is accepted once a geometry is given, because the simulator then need not
    // work one out from the size.
    EXPECT_EQ(sim::start({"--floppy", (odd + ",chs=40/2/9").c_str()}), 0);
}

TEST(SimDisk, Counters) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    ASSERT_EQ(sim::start({"--disk", (disk + ",badsector=1:1").c_str()}), 0);
    // Cleared after the start, so the line printed below covers exactly the three calls that
    // follow.
    sim::disk_stats() = {};
    // CX = 1 is cylinder 0, sector 1, which is sector 0 of the disk, and AL asks for two sectors.
    // Sector 1 fails once, so this call reads one sector and fails; the repeat after the reset
    // reads both. Together that gives the 3 sectors and 1 failure in the line.
    bios_int(0x13, {.eax = 0x0202, .ebx = 0, .ecx = 0x0001, .edx = 0x0080, .es = 0x5000});
    bios_int(0x13, {.eax = 0x0000, .edx = 0x0080});
    bios_int(0x13, {.eax = 0x0202, .ebx = 0, .ecx = 0x0001, .edx = 0x0080, .es = 0x5000});
    std::FILE *out = std::tmpfile();
    sim::print_disk_stats(out);
    // A stream that was written has to be repositioned before it can be read.
    std::rewind(out);
    char line[256] = "";
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::fclose(out);
    EXPECT_STREQ(line, "sim: disk: 3 calls, 1 resets, 2 CHS transfers, 0 EDD transfers, 3 sectors "
                       "read, 0 sectors written, 1 failures\n");
}

TEST(SimDisk, AnEmptyFloppyDriveHasParametersButNoMedium) {
    ASSERT_EQ(sim::start({"--empty-floppy"}), 0);
    auto r = bios_int(0x13, {.eax = 0x0800, .edx = 0x0000});
    EXPECT_FALSE(carry(r));
    EXPECT_EQ(r.ecx & 0x3F, 18u) << "a 1.44 MB drive";
    EXPECT_EQ(r.edx & 0xFF, 1u) << "one floppy drive";
    r = bios_int(0x13, {.eax = 0x0201, .ebx = 0, .ecx = 0x0001, .edx = 0x0000, .es = 0x5000});
    EXPECT_TRUE(carry(r));
    // The drive answers the parameter call from its type, but a read needs a medium and ends with
    // status 0x80 in AH.
    EXPECT_EQ(r.eax >> 8 & 0xFF, 0x80u) << "timeout: not ready";
}

TEST(SimFirmwareCosts, CallsAreCountedByServiceAndChargedWhenAsked) {
    std::string floppy = numbered_image("floppy.img", 1474560);
    std::string disk = numbered_image("disk.img", 8 << 20);
    // Both runs make the same calls: one extended read of 8 sectors from the hard disk, two clock
    // reads, and on the floppy two reads, a reset and a third read.
    auto calls = [&] {
        std::uint32_t packet = sim_test::low_segment() * 16 + sim_test::low_offset();
        std::uint8_t *p = sim_test::low_bytes();
        // The packet holds its size, the sector count at byte 2, the buffer's offset at byte 4 and
        // its segment at byte 6, low byte first. The bytes not listed are zero, so the read starts
        // at sector 0.
        const std::uint8_t edd[16] = {16, 0, 8, 0, 0, 0, 0x00, 0x50}; // 8 sectors to 5000:0
        std::memcpy(p, edd, sizeof edd);
        ldr::bios_call_regs regs = ldr::bios_interrupt(0x13, 0x4200, ldr::BIOS_CALL_INT_FLAGS);
        regs.edx = 0x80;
        // The linear address is split again into a paragraph and a rest below 16, so DS:SI points
        // to the same bytes whatever segment and offset they were given with.
        regs.ds = packet >> 4;
        regs.esi = packet & 0xF;
        ldr::firmware_call(regs);
        bios_int(0x1A, {.eax = 0x0200});
        bios_int(0x1A, {.eax = 0x0200});
        for (std::uint32_t ah : {0x02u, 0x02u, 0x00u, 0x02u})
            bios_int(0x13, {.eax = ah << 8 | 1, .ebx = 0, .ecx = 0x0001, .edx = 0, .es = 0x5000});
    };
    ASSERT_EQ(sim::start({"--floppy", floppy.c_str(), "--disk", disk.c_str()}), 0);
    calls();
    EXPECT_EQ(sim::firmware_tally(0x1A, 0x02).calls, 2u);
    EXPECT_EQ(sim::firmware_tally(0x13, 0x02).calls, 3u);
    EXPECT_EQ(sim::firmware_charged_microseconds(), 0u) << "counted, not charged";

    ASSERT_EQ(sim::start({"--floppy", floppy.c_str(), "--disk", disk.c_str(), "--firmware-costs"}),
              0);
    calls();
    // A count of 1 after two runs shows that sim::start begins the tallies anew.
    EXPECT_EQ(sim::firmware_tally(0x13, 0x42).calls, 1u);
    // 250 for the call and 8 * 85 = 680 for its sectors make 930 microseconds.
    EXPECT_EQ(sim::firmware_tally(0x13, 0x42).microseconds, 250u + 8 * 85u)
        << "a call and its sectors";
    EXPECT_EQ(sim::firmware_tally(0x1A, 0x02).microseconds, 2 * 140u);
    // Three reads at 286 make 858, plus two motor starts. The second read finds the motor running;
    // the reset stops it, so the third pays again.
    EXPECT_EQ(sim::firmware_tally(0x13, 0x02).microseconds,
              3 * (170u + 116u) + 2 * sim::FLOPPY_MOTOR_START_MICROSECONDS)
        << "the first read and the first after the reset start the floppy's motor";
    EXPECT_EQ(sim::firmware_tally(0x13, 0x00).microseconds, 340u);
}

TEST(SimDisk, RealBiosLimits) {
    std::string floppy = numbered_image("floppy.img", 1474560);
    std::string disk = numbered_image("disk.img", 8 << 20);
    ASSERT_EQ(sim::start({"--floppy", floppy.c_str(), "--disk", (disk + ",noedd").c_str()}), 0);
    std::uint32_t segment = 0x5000;
    // CX 0x003E is sector 62 of cylinder 0, so two sectors just fit a track of 63 and three do
    // not. 4000:FE00 is 0x4FE00, and 1024 bytes from there cross 0x50000; from 4000:FC00 they end
    // at 0x4FFFF, which is still allowed.
    struct {
        std::uint32_t eax, ebx, ecx, edx, es;
        std::uint8_t status;
        const char *why;
    } cases[] = {
        {0x0202, 0, 0x003E, 0x0080, segment, 0x00, "sectors 62 and 63 of a track"},
        {0x0203, 0, 0x003E, 0x0080, segment, 0x01, "a CHS read past the end of the track"},
        {0x0200, 0, 0x0001, 0x0080, segment, 0x01, "no sectors"},
        {0x0201, 0, 0x0040, 0x0080, segment, 0x01, "sector 64 does not exist"},
        {0x0202, 0xFE00, 0x0001, 0x0000, 0x4000, 0x09, "a floppy buffer across 64 KB"},
        {0x0202, 0xFC00, 0x0001, 0x0000, 0x4000, 0x00, "a floppy buffer up to 64 KB"},
        {0x4100, 0x55AA, 0, 0x0080, 0, 0x01, "no EDD on this drive"},
        {0x0201, 0, 0x0001, 0x0081, segment, 0x01, "no such drive"},
    };
    for (const auto &c : cases) {
        ldr::bios_call_regs r =
            bios_int(0x13, {.eax = c.eax, .ebx = c.ebx, .ecx = c.ecx, .edx = c.edx, .es = c.es});
        EXPECT_EQ(status(r), c.status) << c.why;
        // Carry and status have to agree, since a caller may look at either one.
        EXPECT_EQ(carry(r), c.status != 0) << c.why;
    }
}

TEST(SimDisk, BuffersOutsideLowMemoryEndTheRunLoudly) {
    std::string disk = numbered_image("disk.img", 8 << 20);
    ASSERT_EQ(sim::start({"--disk", disk.c_str()}), 0);
    // ES:BX = FFFF:0010 is 1 MB, out of the loader's low memory.
    EXPECT_EXIT(bios_int(0x13, {.eax = 0x0201, .ebx = 0x10, .ecx = 1, .edx = 0x80, .es = 0xFFFF}),
                testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE),
                "not in the loader's low memory");
}

TEST(SimDisk, MemoryDisksReadTheirBytesThenZeros) {
    // One full sector and 10 bytes, on a disk declared as 4 MB, so the end of the data falls
    // inside sector 1.
    std::string bytes(SECTOR_SIZE + 10, '\x5A');
    ASSERT_EQ(sim::start({}, {{bytes, 4 << 20}}), 0);
    auto *buffer = static_cast<std::uint8_t *>(ldr::ptr_of_phys(0x50000));
    ldr::bios_call_regs r = bios_int(0x13, {.eax = 0x0800, .edx = 0x80});
    ASSERT_FALSE(carry(r)) << "attached as the first hard disk";
    // Filled with 0xFF so that the zeros checked below must come from the read.
    std::memset(buffer, 0xFF, 3 * SECTOR_SIZE);
    r = bios_int(0x13, {.eax = 0x0203, .ebx = 0, .ecx = 0x0001, .edx = 0x0080, .es = 0x5000});
    ASSERT_FALSE(carry(r));
    EXPECT_EQ(buffer[0], 0x5A);
    // The data is 522 bytes long: offset 521 is its last byte and 522 the first zero.
    EXPECT_EQ(buffer[SECTOR_SIZE + 9], 0x5A) << "the last of its bytes";
    EXPECT_EQ(buffer[SECTOR_SIZE + 10], 0) << "zeros after them";
    EXPECT_EQ(buffer[3 * SECTOR_SIZE - 1], 0);
    r = bios_int(0x13, {.eax = 0x0301, .ebx = 0, .ecx = 0x0001, .edx = 0x0080, .es = 0x5000});
    EXPECT_FALSE(carry(r)) << "writes go to the overlay";
    EXPECT_EQ(bytes[0], '\x5A') << "never to the bytes";
}

TEST(SimDisk, WritesReachTheImageOnlyWhenAskedTo) {
    for (bool rw : {false, true}) {
        // Made anew for each turn, so that the two turns do not see each other's writes.
        std::string disk = numbered_image("disk.img", 8 << 20);
        ASSERT_EQ(sim::start({"--disk", (disk + (rw ? ",rw" : "")).c_str()}), 0);
        auto *buffer = static_cast<std::uint8_t *>(ldr::ptr_of_phys(0x50000));
        std::memset(buffer, 0x5A, SECTOR_SIZE);
        ldr::bios_call_regs r =
            bios_int(0x13, {.eax = 0x0301, .ebx = 0, .ecx = 0x0003, .edx = 0x0080, .es = 0x5000});
        ASSERT_FALSE(carry(r));
        // Cleared so that the 0x5A found next must have come back from the disk.
        std::memset(buffer, 0, SECTOR_SIZE);
        r = bios_int(0x13, {.eax = 0x0201, .ebx = 0, .ecx = 0x0003, .edx = 0x0080, .es = 0x5000});
        EXPECT_EQ(buffer[100], 0x5A) << "the machine sees its write either way";
        std::ifstream image(disk, std::ios::binary);
        // CX = 3 is the third sector of the track, sector 2 of the disk. Offset 100 lies behind
        // the 8-byte number, so an untouched image has a zero there.
        image.seekg(2 * SECTOR_SIZE + 100);
        EXPECT_EQ(image.get(), rw ? 0x5A : 0) << (rw ? "rw" : "read-only");
    }
}

} // namespace
