// The BIOS CD driver on the simulated PC: registering the boot CD through the El Torito status
// call, 2048-byte reads with their alignment rules, bounce buffers and retries, and the words
// start-up and the handoff take from it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sim/cdrom.h"
#include "sim/sim.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/console_drivers.h"

namespace {

using namespace ldr;

constexpr std::uint32_t HIGH_BUFFER = 0x200000; // above 1 MB: the BIOS cannot reach it
// Physical 0x50000 is segment 0x5000 in real mode, so the BIOS can store there directly and the
// driver has no need to bounce.
constexpr std::uint32_t LOW_BUFFER = 0x50000;

std::string fixture(const char *name) {
    return std::string(LDR_FIXTURE_DIR) + "/" + name;
}

// The expected bytes come straight from the image file, not through the simulated drive, so a
// comparison with them tests the whole read path. Bytes that cannot be read stay zero.
std::vector<std::uint8_t> image_sectors(const char *name, std::uint64_t sector, int count) {
    std::ifstream f(fixture(name), std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * CD_SECTOR_SIZE);
    f.seekg(static_cast<std::streamoff>(sector * CD_SECTOR_SIZE));
    f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Each test calls boot first, then bc_add to register drive 0xE0, and only then reads. The drive's
// record in sim::cdrom_stats() is shared by everything in the process, so tests clear it before a
// step whose BIOS calls they count.
class BiosCd : public testing::Test {
  protected:
    // Starts the machine with the CD (image and options) and the video console capturing what
    // is printed.
    void boot(const std::string &cdrom) {
        spec = cdrom;
        // ASSERT_EQ leaves the function it stands in with a plain return, which is why boot
        // returns void.
        ASSERT_EQ(sim::start({"--cdrom", spec.c_str()}), 0);
        vidconsole.flags = CONSOLE_PRESENT_INPUT | CONSOLE_PRESENT_OUTPUT | CONSOLE_ACTIVE_INPUT |
                           CONSOLE_ACTIVE_OUTPUT;
        vidconsole.init(1);
        // Cleared after the start, so that only calls made by the test are counted. The assignment
        // also resets keep_log, so the flag has to be set after it.
        sim::cdrom_stats() = {};
        sim::cdrom_stats().keep_log = true;
    }

    // What `step` printed.
    template <typename Step>
    std::string printed(Step step) {
        // The captured text grows for as long as the machine runs; cutting off what was there
        // before the step leaves the step's own output.
        std::string before = sim::captured_output();
        step();
        return sim::captured_output().substr(before.size());
    }

    // The reads the drive was asked for, and the resets.
    std::vector<sim::cdrom_call> reads() {
        std::vector<sim::cdrom_call> r;
        // 0x42 is the extended read. The filter drops the 0x4B status call that bc_add makes and
        // any resets, which are counted separately.
        for (const sim::cdrom_call &c : sim::cdrom_stats().log)
            if (c.function == 0x42)
                r.push_back(c);
        return r;
    }
    std::uint64_t resets() { return sim::cdrom_stats().resets; }

    std::string spec;
    device_desc cd0 = {&bioscd, DEV_TYPE_CD, 0, nullptr, -1, -1};
};

TEST_F(BiosCd, AddRegistersTheBootDriveOnce) {
    boot(fixture("iso-eltorito.iso"));
    // Starts at a value that bc_add returns in neither case below, so the checks show that the
    // call set it.
    int result = 1;
    // The driver prints the drive number in decimal: 0xE0 is 224.
    EXPECT_EQ(printed([&] { result = bc_add(0xE0); }), "bc_add(224)\nBIOS CD is cd0\n");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(bc_drive_count, 1);
    EXPECT_EQ(bc_drives[0].number, 0xE0u);
    EXPECT_EQ(bc_drives[0].packet[0], 0x13) << "the packet's size";
    EXPECT_EQ(bc_drives[0].packet[2], 0xE0) << "the drive it describes";
    ASSERT_EQ(sim::cdrom_stats().log.size(), 1u);
    EXPECT_EQ(sim::cdrom_stats().log[0].function, 0x4B);

    sim::cdrom_stats().log.clear();
    // The first line is printed before the driver finds its one place taken, so it appears again,
    // but the line naming cd0 does not.
    EXPECT_EQ(printed([&] { result = bc_add(0xE0); }), "bc_add(224)\n");
    EXPECT_EQ(result, -1) << "room for one drive only";
    EXPECT_TRUE(sim::cdrom_stats().log.empty()) << "no BIOS call for a second drive";
    EXPECT_EQ(bc_drive_count, 1);
}

TEST_F(BiosCd, RefusedStatusCallLeavesNoDrive) {
    boot(fixture("iso-eltorito.iso") + ",statusfail");
    int result = 0;
    EXPECT_EQ(printed([&] { result = bc_add(0xE0); }),
              "bc_add(224)\nCD probe failed, eax=0x00000101\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(bc_drive_count, 0);
    // With no drive registered, unit 0 is out of range, and open has to refuse it instead of using
    // an empty entry.
    EXPECT_EQ(bioscd.open(nullptr, &cd0), ERR_NXIO);
}

TEST_F(BiosCd, LookupsAndRootDevice) {
    boot(fixture("iso-eltorito.iso"));
    (void)printed([] { (void)bc_add(0xE0); });
    int unit = -2;
    EXPECT_EQ(printed([&] { unit = bc_unit_of_drive(0xE0); }),
              "looking for bios device 0xe0, nbcinfo=1\n");
    EXPECT_EQ(unit, 0);
    EXPECT_EQ(printed([&] { unit = bc_unit_of_drive(0x9F); }),
              "looking for bios device 0x9f, nbcinfo=1\n");
    EXPECT_EQ(unit, -1);
    EXPECT_EQ(bc_drive_of_unit(0), 0xE0);
    EXPECT_EQ(bc_drive_of_unit(1), -1);
    EXPECT_EQ(bc_drive_of_unit(-1), -1);
    // The word has its top bit set and so is negative as an int; the cast lets it be compared with
    // the unsigned constant. A result of -1, as for cd1 below, means there is no such unit.
    EXPECT_EQ(static_cast<std::uint32_t>(bc_root_device(&cd0)), 0xA0000075u);
    device_desc cd1 = cd0;
    cd1.unit = 1;
    EXPECT_EQ(bc_root_device(&cd1), -1);
    EXPECT_EQ(bioscd.open(nullptr, &cd0), 0);
    EXPECT_EQ(bioscd.open(nullptr, &cd1), ERR_NXIO);
    // A negative unit needs its own check: a test against the drive count alone would let -1
    // through to index the drive table.
    cd1.unit = -1;
    EXPECT_EQ(bioscd.open(nullptr, &cd1), ERR_NXIO);
}

TEST_F(BiosCd, StrategyTakesWholeSectorsAtSectorBlocks) {
    boot(fixture("iso-eltorito.iso"));
    (void)printed([] { (void)bc_add(0xE0); });
    auto *buffer = static_cast<std::uint8_t *>(ptr_of_phys(LOW_BUFFER));
    // Blocks are 512 bytes and CD sectors 2048, so a block must be a multiple of 4 and a size a
    // multiple of 2048. Block 68 / 4 is sector 17, and 4096 bytes are 2 sectors; block 70 leaves a
    // remainder of 2 and is refused.
    struct {
        int direction;
        std::uint64_t block;
        std::size_t size;
        int error;
        std::uint64_t lba; // of the one read, when there is one
        std::uint32_t count;
        const char *why;
    } cases[] = {
        {DEV_READ, 68, 4096, 0, 17, 2, "512-byte block 68 is CD sector 17"},
        {DEV_READ, 70, 2048, ERR_INVAL, 0, 0, "a block inside a sector"},
        {DEV_READ, 68, 1000, ERR_INVAL, 0, 0, "a part of a sector"},
        {DEV_WRITE, 68, 2048, ERR_ROFS, 0, 0, "a CD is read-only"},
        {DEV_READ, 68, 0, 0, 0, 0, "nothing asked, nothing read"},
    };
    for (const auto &c : cases) {
        sim::cdrom_stats().log.clear();
        // The 99 shows whether the driver stores a count itself: a refused request has to set it
        // to 0, not leave it alone.
        std::size_t done = 99;
        EXPECT_EQ(bioscd.strategy(&cd0, c.direction, c.block, c.size, buffer, &done), c.error)
            << c.why;
        EXPECT_EQ(done, c.error == 0 ? c.size : 0) << c.why;
        std::vector<sim::cdrom_call> r = reads();
        ASSERT_EQ(r.size(), c.count > 0 ? 1u : 0u) << c.why;
        if (c.count > 0) {
            EXPECT_EQ(r[0].lba, c.lba) << c.why;
            EXPECT_EQ(r[0].count, c.count) << c.why;
            EXPECT_EQ(r[0].buffer, LOW_BUFFER) << c.why << ": straight into a low buffer";
        }
    }
    // The later rows reach no read call, so the buffer still holds the two sectors that the first
    // row read.
    std::vector<std::uint8_t> want = image_sectors("iso-eltorito.iso", 17, 2);
    EXPECT_EQ(std::memcmp(buffer, want.data(), want.size()), 0);
}

TEST_F(BiosCd, HighBuffersBounceInChunksOfEightSectors) {
    boot(fixture("iso-eltorito.iso"));
    (void)printed([] { (void)bc_add(0xE0); });
    auto *high = static_cast<std::uint8_t *>(ptr_of_phys(HIGH_BUFFER));
    // 20 sectors from 16 on become 8 at 16, 8 at 24 and 4 at 32.
    ASSERT_EQ(bc_sector_read(0, 16, 20, high), 0);
    std::vector<sim::cdrom_call> r = reads();
    ASSERT_EQ(r.size(), 3u);
    const std::uint32_t counts[] = {8, 8, 4};
    for (std::size_t i = 0; i < r.size(); i++) {
        EXPECT_EQ(r[i].count, counts[i]);
        EXPECT_EQ(r[i].lba, 16u + 8 * i);
        EXPECT_LT(r[i].buffer, 0x100000u) << "through the bounce buffer";
        // As the chunks share one buffer, each must be copied out before the next read overwrites
        // it; the comparison with the image below would show a chunk lost that way.
        EXPECT_EQ(r[i].buffer, r[0].buffer) << "the same bounce buffer each time";
    }
    std::vector<std::uint8_t> want = image_sectors("iso-eltorito.iso", 16, 20);
    EXPECT_EQ(std::memcmp(high, want.data(), want.size()), 0);

    // A buffer below 1 MB takes the whole request in one call.
    sim::cdrom_stats().log.clear();
    ASSERT_EQ(bc_sector_read(0, 16, 20, ptr_of_phys(LOW_BUFFER)), 0);
    ASSERT_EQ(reads().size(), 1u);
    EXPECT_EQ(reads()[0].count, 20u);
}

TEST_F(BiosCd, ThreeAttemptsWithResetsBetween) {
    // In badsector=17:2 the sector fails its first two reads and then succeeds. Sector 40 is kept
    // out of the table, so its three failures are still unspent when the strategy call at the end
    // needs them.
    boot(fixture("iso-eltorito.iso") + ",badsector=17:2,badsector=30:3,badsector=40:3");
    (void)printed([] { (void)bc_add(0xE0); });
    struct {
        std::uint64_t sector;
        int result;
        std::size_t reads;
        std::uint64_t resets;
        const char *why;
    } cases[] = {
        {17, 0, 3, 2, "the third attempt reads"},
        {30, -1, 3, 2, "three failures fail the read"},
    };
    for (const auto &c : cases) {
        // Each row starts from zero, as the reset count would otherwise add up over the rows.
        sim::cdrom_stats() = {};
        sim::cdrom_stats().keep_log = true;
        EXPECT_EQ(bc_sector_read(0, c.sector, 1, ptr_of_phys(LOW_BUFFER)), c.result) << c.why;
        EXPECT_EQ(reads().size(), c.reads) << c.why;
        EXPECT_EQ(resets(), c.resets) << c.why;
    }
    std::size_t done = 0;
    // Strategy takes 512-byte blocks, so CD sector 40 is block 160. The -1 of the failed sector
    // read becomes ERR_IO here, and no bytes are reported as done.
    EXPECT_EQ(bioscd.strategy(&cd0, DEV_READ, 40 * 4, 2048, ptr_of_phys(LOW_BUFFER), &done), ERR_IO)
        << "a failed read is an input/output error";
    EXPECT_EQ(done, 0u);
}

} // namespace
