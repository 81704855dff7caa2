// The virtual clock as the loader reads it: RTC in BCD, the timer's ticks, waits that move
// them, flags semantics.
#include <gtest/gtest.h>

#include "sim/clock.h"
#include "sim/sim.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

using sim_test::bios_int;

// hours, minutes, seconds as BCD bytes from interrupt 0x1A function 0x02.
std::uint32_t rtc() {
    // The BIOS returns hours in CH, minutes in CL and seconds in DH.
    auto r = bios_int(0x1A, {.eax = 0x0200});
    EXPECT_FALSE(sim_test::carry(r));
    // Packs CX and DH into 0xHHMMSS, so noon compares as 0x120000.
    return (r.ecx & 0xFFFF) << 8 | (r.edx >> 8 & 0xFF);
}

void wait_seconds(std::uint32_t seconds) {
    std::uint64_t us = static_cast<std::uint64_t>(seconds) * 1000000;
    while (us > 0) {
        // Function 0x86 takes its microseconds as a 32-bit number in CX:DX, about 4295 s at most,
        // so a longer wait is split: 11 hours take ten calls.
        std::uint32_t step = us > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(us);
        bios_int(0x15, {.eax = 0x8600, .ecx = step >> 16, .edx = step & 0xFFFF});
        us -= step;
    }
}

// Each decimal digit has its own four bits, so 59 becomes 0x59 and not 0x3B.
TEST(SimClock, Bcd) {
    struct {
        unsigned value;
        std::uint8_t bcd;
    } cases[] = {{0, 0x00}, {9, 0x09}, {10, 0x10}, {23, 0x23}, {59, 0x59}};
    for (auto c : cases)
        EXPECT_EQ(sim::to_bcd(c.value), c.bcd) << c.value;
}

TEST(SimClock, StartsAtNoonAndMovesOnlyWhenTheLoaderWaits) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EQ(rtc(), 0x120000u);
    for (int i = 0; i < 1000; i++)
        rtc();
    EXPECT_EQ(rtc(), 0x120000u) << "reading the clock takes next to no time";
    // 3723 s are 1 h 2 min 3 s, so noon becomes 13:02:03; 11 hours more make 24:02:03, which reads
    // as 00:02:03.
    wait_seconds(3723);
    EXPECT_EQ(rtc(), 0x130203u);
    wait_seconds(11 * 3600);
    EXPECT_EQ(rtc(), 0x000203u) << "midnight passed";
}

// The timer's count from interrupt 0x1A function 0x00, CX:DX.
std::uint32_t ticks() {
    auto r = bios_int(0x1A, {.eax = 0x0000});
    EXPECT_FALSE(sim_test::carry(r));
    return (r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF);
}

TEST(SimClock, TicksCountAboutEighteenASecondSinceMidnight) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EQ(ticks(), 0xC0058u) << "noon: half a day's 0x1800B0";
    for (int i = 0; i < 1000; i++)
        ticks();
    EXPECT_EQ(ticks(), 0xC0058u) << "reading the timer takes next to no time";
    wait_seconds(10);
    // At about 18.2065 ticks a second, 10 s add 182 whole ticks. The 12 hours after that bring the
    // count to 0x1800B0 + 182, and the day's 0x1800B0 drop out at midnight.
    EXPECT_EQ(ticks(), 0xC0058u + 182u);
    wait_seconds(12 * 3600);
    EXPECT_EQ(ticks(), 182u) << "midnight passed";
}

TEST(SimClock, FlagsComeBackOnlyWhenAskedFor) {
    ASSERT_EQ(sim::start({}), 0);
    ldr::bios_call_regs regs = ldr::bios_interrupt(0x1A, 0x0200);
    // 0x203 has the carry flag set. The first call succeeds yet leaves the value alone; the same
    // call with BIOS_CALL_INT_FLAGS brings back a clear carry, 0x202.
    regs.eflags = 0x203;
    ldr::firmware_call(regs);
    EXPECT_EQ(regs.eflags, 0x203u);
    regs.control = ldr::BIOS_CALL_INT_FLAGS;
    ldr::firmware_call(regs);
    EXPECT_EQ(regs.eflags, 0x202u);
}

} // namespace
