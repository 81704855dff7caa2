// The simulated BIOS memory map and memory services, walked as the loader walks them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bios_data_area.h"
#include "sim/memory_map.h"
#include "sim/sim.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

using sim_test::bios_int;
using sim_test::carry;

// The signature is passed in EDX, and a BIOS that knows the call returns it in EAX.
constexpr std::uint32_t SMAP = 0x534D4150;

// One entry as the BIOS wrote it. stored is the byte count returned in ECX; when it is 20,
// attributes holds only the fill pattern that walk put in the buffer.
struct walked {
    std::uint64_t base, length;
    std::uint32_t type, stored, attributes;
};

// Reads n bytes, lowest first, by starting from the highest: 00 FC 09 00 gives 0x9FC00. n may be
// at most 8.
std::uint64_t le(const std::uint8_t *p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// The whole map with a buffer of `size` bytes, continuing with EBX until it comes back 0.
std::vector<walked> walk(std::uint32_t size) {
    std::vector<walked> out;
    std::uint32_t next = 0;
    do {
        // The fill shows which bytes the BIOS wrote: an entry of 20 bytes leaves 0xEEEEEEEE in the
        // last four.
        std::memset(sim_test::low_bytes(), 0xEE, 24);
        auto r = bios_int(0x15, {.eax = 0xE820,
                                 .ebx = next,
                                 .ecx = size,
                                 .edx = SMAP,
                                 .es = sim_test::low_segment(),
                                 .edi = sim_test::low_offset()});
        // A refusal ends the walk and the entries gathered so far are returned, so callers check
        // the number of entries before they look at any.
        if (carry(r) || r.eax != SMAP)
            break;
        const std::uint8_t *b = sim_test::low_bytes();
        out.push_back({le(b, 8), le(b + 8, 8), static_cast<std::uint32_t>(le(b + 16, 4)), r.ecx,
                       static_cast<std::uint32_t>(le(b + 20, 4))});
        // EBX is the continuation value for the next call, and 0 marks the last entry. The cap of
        // 100 entries stops the walk if 0 does not come back.
        next = r.ebx;
    } while (next != 0 && out.size() < 100);
    return out;
}

TEST(SimMemoryMap, DefaultMapIsSeaBiosOnQemuFor128M) {
    ASSERT_EQ(sim::start({"--memory", "128M"}), 0);
    std::vector<walked> map = walk(24);
    // Base, length, type, bytes stored, attributes. The usable memory from 1 MB ends at 0x7FE0000,
    // and the reserved 128 KB after it reach exactly 128 MB, 0x8000000. The last entry ends at 4
    // GB.
    const walked want[] = {
        {0, 0x9FC00, 1, 24, 1},         {0x9FC00, 0x400, 2, 24, 1},
        {0xF0000, 0x10000, 2, 24, 1},   {0x100000, 0x7EE0000, 1, 24, 1},
        {0x7FE0000, 0x20000, 2, 24, 1}, {0xFFFC0000, 0x40000, 2, 24, 1},
    };
    ASSERT_EQ(map.size(), std::size(want));
    for (std::size_t i = 0; i < map.size(); i++) {
        EXPECT_EQ(map[i].base, want[i].base) << i;
        EXPECT_EQ(map[i].length, want[i].length) << i;
        EXPECT_EQ(map[i].type, want[i].type) << i;
        EXPECT_EQ(map[i].stored, want[i].stored) << i;
        EXPECT_EQ(map[i].attributes, want[i].attributes) << i;
    }
}

// Three things make an entry short: a buffer of 20 bytes, the --e820-20 option, and an entry
// listed without its fourth field. The last case also shows that entries may be separated by line
// ends, that sizes may use K and M, and that # starts a comment.
TEST(SimMemoryMap, EntryFormByBufferAndOptions) {
    struct {
        std::initializer_list<const char *> options;
        std::uint32_t buffer;
        std::vector<std::uint32_t> stored; // bytes stored per entry
        const char *why;
    } cases[] = {
        {{"--memory", "64M"}, 20, {20, 20, 20, 20, 20, 20}, "a 20-byte buffer gets the short form"},
        {{"--e820-20"}, 24, {20, 20, 20, 20, 20, 20}, "a BIOS of the older kind"},
        {{"--e820", "0:0x9fc00:1:1,0x100000:0x3f00000:1"},
         24,
         {24, 20},
         "an entry given without attributes comes back short"},
        {{"--e820", "0:640K:1:1\n0x100000:63M:1:3 # comment\n"}, 24, {24, 24}, "lines and sizes"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sim::start(c.options), 0) << c.why;
        std::vector<walked> map = walk(c.buffer);
        ASSERT_EQ(map.size(), c.stored.size()) << c.why;
        for (std::size_t i = 0; i < map.size(); i++) {
            EXPECT_EQ(map[i].stored, c.stored[i]) << c.why;
            // In the short form the BIOS must not write past byte 20, as a loader's buffer may end
            // there.
            if (map[i].stored == 20) {
                EXPECT_EQ(map[i].attributes, 0xEEEEEEEEu) << c.why << ": bytes past 20 untouched";
            }
        }
    }
}

TEST(SimMemoryMap, RefusesWhatABiosRefuses) {
    ASSERT_EQ(sim::start({}), 0);
    struct {
        sim_test::regs_in in;
        const char *why;
    } cases[] = {
        {{.eax = 0xE820, .ebx = 0, .ecx = 24, .edx = 0x12345678}, "no SMAP signature"},
        {{.eax = 0xE820, .ebx = 6, .ecx = 24, .edx = SMAP}, "continuation past the end"},
        {{.eax = 0xE820, .ebx = 0, .ecx = 16, .edx = SMAP}, "buffer below 20 bytes"},
        {{.eax = 0xE8FF}, "no such E8 function"},
    };
    // Taken by copy so that the buffer's address can be filled in here; the calls then fail for
    // the reason named and not for want of a buffer.
    for (auto c : cases) {
        c.in.es = sim_test::low_segment();
        c.in.edi = sim_test::low_offset();
        EXPECT_TRUE(carry(bios_int(0x15, c.in))) << c.why;
    }
    ASSERT_EQ(sim::start({"--no-e820"}), 0);
    auto r = bios_int(0x15, {.eax = 0xE820,
                             .ecx = 24,
                             .edx = SMAP,
                             .es = sim_test::low_segment(),
                             .edi = sim_test::low_offset()});
    EXPECT_TRUE(carry(r));
    // AH holds 0x86, the BIOS code for a function that is not supported, which sets a BIOS without
    // the call apart from one that refused its arguments.
    EXPECT_EQ(r.eax >> 8 & 0xFF, 0x86u);
}

TEST(SimMemoryMap, SizesAgreeWithTheMap) {
    struct {
        const char *memory;
        // 0xE801 gives KB between 1 MB and 16 MB, at most 0x3C00 (15 MB), and then 64 KB blocks
        // above 16 MB. With 128 MB, usable memory ends at 0x7FE0000, which makes 0x6FE blocks.
        // With 8 MB it ends at 0x7E0000, so the first number is 7040 KB and the second is 0.
        std::uint32_t e801_low, e801_high, kb_88;
    } cases[] = {
        {"128M", 0x3C00, (0x7FE0000 - 0x1000000) >> 16, 0xFC00}, // 0x88 stops at 63 MB
        {"8M", (0x7E0000 - 0x100000) >> 10, 0, (0x7E0000 - 0x100000) >> 10},
        {"1G", 0x3C00, (0x3FFE0000 - 0x1000000) >> 16, 0xFC00},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(sim::start({"--memory", c.memory, "--no-e820"}), 0);
        auto r = bios_int(0x15, {.eax = 0xE801});
        EXPECT_FALSE(carry(r));
        EXPECT_EQ(r.eax & 0xFFFF, c.e801_low) << c.memory;
        // The call returns each number twice, in AX and BX and again in CX and DX, and a loader
        // may read either pair.
        EXPECT_EQ(r.ecx & 0xFFFF, c.e801_low) << c.memory;
        EXPECT_EQ(r.ebx & 0xFFFF, c.e801_high) << c.memory;
        EXPECT_EQ(r.edx & 0xFFFF, c.e801_high) << c.memory;
        EXPECT_EQ(bios_int(0x15, {.eax = 0x8800}, ldr::BIOS_CALL_INT).eax & 0xFFFF, c.kb_88);
        // Base memory ends at 0x9FC00, which is 639 KB.
        EXPECT_EQ(bios_int(0x12, {}, ldr::BIOS_CALL_INT).eax & 0xFFFF, 639u);
    }
}

TEST(SimMemoryMap, BiosDataAreaFollowsTheMap) {
    ASSERT_EQ(sim::start({"--e820", "0:0x9F000:1:1,0x100000:0x1F00000:1:1"}), 0);
    // The usable entry at 0 ends at 0x9F000, which is 636 KB. The extended BIOS data area begins
    // there, at segment 0x9F00, and its size of 4 KB fills the rest up to 640 KB.
    EXPECT_EQ(sim::read16(sim::BDA_BASE_MEMORY_KB), 636);
    EXPECT_EQ(sim::read16(sim::BDA_EBDA_SEGMENT), 0x9F00);
    EXPECT_EQ(sim::read8(0x9F000), 4) << "EBDA size in KB";
    EXPECT_EQ(sim::read8(sim::BDA_HARD_DISK_COUNT), 0);
    EXPECT_EQ(bios_int(0x12, {}, ldr::BIOS_CALL_INT).eax & 0xFFFF, 636u);
}

TEST(SimMemoryMap, UsableMemoryBeyondTheSizeIsStillMemory) {
    // An entry from 3 GB on: the simulated memory reaches 4 GB, so the loader may use it.
    ASSERT_EQ(sim::start({"--e820", "0:0x9FC00:1,0x100000:0x3F00000:1,0xC0000000:2G:1"}), 0);
    // The third entry would run from 3 GB to 5 GB, but a physical address here has 32 bits, so
    // this checks the last 16 bytes below 4 GB. 0x80000000 lies between the end of the second
    // entry at 64 MB and the start of the third.
    EXPECT_NE(ldr::ptr_of_phys(0xFFFFFFF0), nullptr);
    EXPECT_EQ(ldr::phys_of(ldr::ptr_of_phys(0xFFFFFFF0)), 0xFFFFFFF0u);
    EXPECT_EQ(ldr::ptr_of_phys(0x80000000), nullptr) << "the hole between is no memory";
}

TEST(SimMemoryMap, MapFromAFile) {
    std::string path = testing::TempDir() + "sim_e820_map";
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("# a machine with a hole at 15 MB\n0:0x9FC00:1\n0x100000:14M:1\n"
               "0x1000000:48M:1\n",
               f);
    // Closing writes out the buffered text, which sim::start then reads through the path.
    std::fclose(f);
    ASSERT_EQ(sim::start({"--e820", path.c_str()}), 0);
    std::vector<walked> map = walk(24);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[2].base, 0x1000000u);
    EXPECT_EQ(map[2].length, 48u << 20);
    EXPECT_EQ(map[2].stored, 20u);
    auto r = bios_int(0x15, {.eax = 0xE801});
    // 0x100000 plus 14 MB ends at 15 MB, where the hole starts. The 48 MB from 16 MB on are in the
    // map, but 0xE801 reports none of them, because it counts only memory that runs on from 1 MB
    // without a break.
    EXPECT_EQ(r.eax & 0xFFFF, 14u << 10) << "extended memory ends at the hole";
    EXPECT_EQ(r.ebx & 0xFFFF, 0u);
}

TEST(SimMemoryMap, BadListsAreRefused) {
    // In order: a length of 0, a missing type, a base that is no number, a field too many, a
    // negative length, and no entry at all. In the last list the second entry's base and length
    // add up to 2^64, which 64 bits cannot hold.
    for (const char *list : {"0:0:1", "0:10", "x:10:1", "0:10:1:2:3", "0:-1:1", ",,",
                             "0:0xFFFFFFFFFFFFFFFF:1:1,1:0xFFFFFFFFFFFFFFFF:1"}) {
        std::vector<sim::e820_entry> map;
        std::string error;
        EXPECT_FALSE(sim::parse_e820_list(list, map, error)) << list;
        EXPECT_NE(error.find("--e820"), std::string::npos) << list;
    }
    EXPECT_EQ(sim::start({"--e820", "/nonexistent/map"}), sim::EXIT_USAGE);
    EXPECT_EQ(sim::start({"--e820", "/dev/zero"}), sim::EXIT_USAGE) << "no regular file or pipe";
    std::string big = testing::TempDir() + "sim_e820_big_map";
    // The line ends alone make up 64 KB, so the entry after them takes the file over the limit.
    // Its text would otherwise be a valid list.
    std::ofstream(big) << std::string(64 << 10, '\n') << "0:0x9FC00:1\n";
    EXPECT_EQ(sim::start({"--e820", big.c_str()}), sim::EXIT_USAGE) << "more than 64 KB";
    EXPECT_EQ(sim::start({"--e820", "0:0x1000:1,0x100000:0x1000000:1"}), sim::EXIT_USAGE)
        << "4 KB at 0 cannot hold the loader the earlier stage placed there";
    // 0x50000 is 320 KB.
    EXPECT_EQ(sim::start({"--e820", "0:0x50000:1,0x100000:0x1000000:1"}), 0)
        << "the image just fits";
}

TEST(SimMemoryMap, BufferWithoutPhysicalAddressIsALoudBug) {
    ASSERT_EQ(sim::start({}), 0);
    std::uint8_t host_buffer[24];
    std::uint32_t phys = ldr::phys_of(host_buffer);
    // A variable on the host's stack has no address the firmware could write to. The segment and
    // offset made from NO_PHYS_ADDRESS must be caught as a loader bug, and the message must name
    // the service that was called.
    ASSERT_EQ(phys, ldr::NO_PHYS_ADDRESS);
    EXPECT_EXIT(bios_int(0x15, {.eax = 0xE820,
                                .ecx = 24,
                                .edx = SMAP,
                                .es = ldr::real_segment(phys),
                                .edi = ldr::real_offset(phys)}),
                testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE), "LOADER BUG.*0xE820");
    // A heap buffer above 1 MB cut to 20 bits lands on the interrupt table.
    std::uint32_t high = 0x7D00000;
    // The low 20 bits of 0x7D00000 are all 0. That is real memory, so the firmware could write
    // there and do silent damage; the check is therefore that the buffer lies in the low memory
    // area, not merely that it exists.
    EXPECT_EXIT(bios_int(0x15, {.eax = 0xE820,
                                .ecx = 24,
                                .edx = SMAP,
                                .es = ldr::real_segment(high),
                                .edi = ldr::real_offset(high)}),
                testing::ExitedWithCode(sim::EXIT_FIRMWARE_MISUSE),
                "not in the loader's low memory");
}

} // namespace
