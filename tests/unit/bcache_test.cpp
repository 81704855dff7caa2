// The block cache: what it keeps, for how long, how it merges misses, when it steps aside.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console_capture.h"
#include "memory_device.h"
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/bootstrap.h"

namespace {

struct BlockCache : testing::Test {
    test::memory_medium medium;
    ldr::device_desc desc = {&test::memory_device, ldr::DEV_TYPE_DISK, 0, &medium, -1, -1};
    ldr::bcache_device device = {test::memory_strategy, &desc};

    void SetUp() override {
        console_capture::start();
        test::use_test_heap();
        medium.bytes.resize(256 * 512);
        for (std::size_t i = 0; i < medium.bytes.size(); i++) {
            medium.bytes[i] = static_cast<std::uint8_t>(i / 512 * 7 + i);
        }
        ASSERT_EQ(ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE), 0);
    }

    // Reads through the cache and checks the bytes against the medium; the device calls made.
    std::vector<test::transfer> read(std::uint64_t block, std::size_t size, int drive = 0x80) {
        medium.transfers.clear();
        std::vector<std::uint8_t> buffer(size);
        std::size_t done = 0;
        EXPECT_EQ(
            ldr::bcache_strategy(&device, drive, ldr::DEV_READ, block, size, buffer.data(), &done),
            0);
        EXPECT_EQ(done, size);
        EXPECT_EQ(std::memcmp(buffer.data(), medium.bytes.data() + block * 512, size), 0);
        return medium.transfers;
    }
};

TEST_F(BlockCache, HalfTheCacheIsCachedMoreBypasses) {
    EXPECT_EQ(read(0, 8192).size(), 1u);
    EXPECT_TRUE(read(0, 8192).empty());
    // 8704 bytes are 17 blocks, over half of 32: passed through unchanged, every time.
    EXPECT_EQ(read(40, 8704), (std::vector<test::transfer>{{ldr::DEV_READ, 40, 8704}}));
    EXPECT_EQ(read(40, 8704).size(), 1u);
}

TEST_F(BlockCache, MissesAreReadInRuns) {
    read(11, 1024);
    EXPECT_EQ(read(10, 2048),
              (std::vector<test::transfer>{{ldr::DEV_READ, 10, 512}, {ldr::DEV_READ, 13, 512}}));
    EXPECT_TRUE(read(10, 2048).empty());
}

TEST_F(BlockCache, BlocksOlderThanTwoSecondsAreReadAgain) {
    read(5, 512);
    ldr::delay(2'000'000);
    EXPECT_TRUE(read(5, 512).empty());
    ldr::delay(1'000'000);
    EXPECT_EQ(read(5, 512).size(), 1u);
}

// Readings of the clock, each one or more firmware calls of interrupt 0x1A function 0x02
// (two that agree, on the simulated PC's clock), made while `request` runs.
template <typename Request>
std::size_t clock_calls(Request request) {
    sim::firmware_calls().received.clear();
    sim::firmware_calls().keep = true;
    request();
    sim::firmware_calls().keep = false;
    std::size_t calls = 0;
    for (const ldr::bios_call_regs &r : sim::firmware_calls().received) {
        calls += r.target == 0x1A && (r.eax >> 8 & 0xFF) == 0x02;
    }
    return calls;
}

TEST_F(BlockCache, ARequestReadsTheClockOnce) {
    struct {
        const char *why;
        std::uint64_t block;
        std::size_t size;
        std::size_t calls;
    } cases[] = {
        {"sixteen misses, one run, sixteen blocks stored", 0, 8192, 2},
        {"sixteen hits", 0, 8192, 2},
        {"hits and misses", 8, 8192, 2},
        {"a bypass keeps nothing, needs no time", 40, 8704, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(clock_calls([&] { read(c.block, c.size); }), c.calls) << c.why;
    }
    std::vector<std::uint8_t> data(4096, 0x5A);
    EXPECT_EQ(clock_calls([&] {
                  EXPECT_EQ(ldr::bcache_strategy(&device, 0x80, ldr::DEV_WRITE, 4, data.size(),
                                                 data.data(), nullptr),
                            0);
              }),
              2u)
        << "a write's eight stores";
}

TEST_F(BlockCache, AnotherDriveFlushesTheCache) {
    read(5, 512, 0x80);
    EXPECT_EQ(read(5, 512, 0x81).size(), 1u);
    EXPECT_EQ(read(5, 512, 0x80).size(), 1u);
    EXPECT_TRUE(read(5, 512, 0x80).empty());
}

TEST_F(BlockCache, WrittenBlocksAreReadFromTheCache) {
    read(3, 512);
    std::vector<std::uint8_t> data(1024, 0xAB);
    std::size_t done = 0;
    ASSERT_EQ(ldr::bcache_strategy(&device, 0x80, ldr::DEV_WRITE, 3, 1024, data.data(), &done), 0);
    EXPECT_EQ(done, 1024u);
    EXPECT_EQ(medium.bytes[3 * 512], 0xAB);
    EXPECT_TRUE(read(3, 1024).empty());
}

TEST_F(BlockCache, LargeWritesLeaveNoStaleBlocks) {
    read(3, 512);
    std::vector<std::uint8_t> data(16384, 0xCD);
    ASSERT_EQ(
        ldr::bcache_strategy(&device, 0x80, ldr::DEV_WRITE, 0, data.size(), data.data(), nullptr),
        0);
    // The write bypassed the cache; the old copy of block 3 is gone with it.
    EXPECT_EQ(read(3, 512).size(), 1u);
}

TEST_F(BlockCache, PartialBlocksGoToTheDevice) {
    EXPECT_EQ(read(2, 100), (std::vector<test::transfer>{{ldr::DEV_READ, 2, 100}}));
}

TEST_F(BlockCache, WithoutMemoryEveryRequestBypasses) {
    EXPECT_EQ(ldr::bcache_init(std::size_t{1} << 22, 512), ldr::ERR_NOMEM) << "2 GB";
    read(1, 512);
    EXPECT_EQ(read(1, 512).size(), 1u);
}

std::string stats() {
    return console_capture::output_of([] {
        char name[] = "bcachestat";
        char *argv[] = {name, nullptr};
        EXPECT_EQ(ldr::command_bcachestat.handler(1, argv), ldr::COMMAND_OK);
    });
}

// The screen's text without its line ends (four entries are wider than the screen).
std::string unwrapped(std::string text) {
    std::erase(text, '\n');
    return text;
}

TEST_F(BlockCache, StatsShowEntriesAndCounters) {
    read(5, 512);
    std::string empty = "ffffffffffffffff 0000 ffff|";
    // Block 5 stored at noon (0xa8c0) as the first insertion; the rest empty.
    std::string want = "00000005 a8c0 0000|";
    for (int entry = 1; entry < 32; entry++) {
        want += empty;
    }
    std::string out = stats();
    EXPECT_EQ(unwrapped(out), want + "1 ops  0 bypasses  0 hits  1 misses  1 flushes");
    EXPECT_TRUE(out.ends_with("|\n\n1 ops  0 bypasses  0 hits  1 misses  1 flushes\n")) << out;
}

TEST_F(BlockCache, StatsCountHitsMissesBypassesAndFlushes) {
    read(11, 1024);
    read(10, 2048);
    read(0, 8704);
    read(0, 512, 0x81);
    std::string out = stats();
    EXPECT_NE(out.find("\n4 ops  1 bypasses  2 hits  5 misses  2 flushes\n"), std::string::npos)
        << out;
}

} // namespace
