// The machine helpers of start-up: the clock, the fatal-error stop and assertion failures.
#include <gtest/gtest.h>

#include "lib/libstand/stand.h"
#include "sim/sim.h"
#include "sys/boot/common/console.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace {

constexpr ldr::time_t NOON = 12 * 3600; // the simulated clock starts at noon

TEST(Clock, SecondsSinceMidnight) {
    ASSERT_EQ(sim::start({}), 0);
    ldr::time_t stored = -1;
    EXPECT_EQ(ldr::time(&stored), NOON);
    EXPECT_EQ(stored, NOON);
    ldr::delay(3000000);
    EXPECT_EQ(ldr::time(nullptr), NOON + 3);
}

TEST(Clock, AReadingThatStraddlesATickIsTakenAgain) {
    ASSERT_EQ(sim::start({}), 0);
    // Each clock reading takes a little time; the first of these readings falls just before
    // the tick, the next ones after it.
    ldr::delay(999950);
    EXPECT_EQ(ldr::time(nullptr), NOON + 1);
}

TEST(Clock, MidnightDoesNotTurnTheClockBack) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EQ(ldr::time(nullptr), NOON);
    for (int hour = 0; hour < 12; hour++)
        ldr::delay(3600000000u);
    ldr::delay(5000000);
    EXPECT_EQ(ldr::time(nullptr), 86400 + 5);
    ldr::delay(1000000);
    EXPECT_EQ(ldr::time(nullptr), 86400 + 6);
}

// A machine whose screen goes to standard error, where a death test reads it.
void start_with_screen_on_stderr() {
    ASSERT_EQ(sim::start({"--video-out", "/dev/stderr"}), 0);
    ldr::probe_memory_size();
    ldr::place_heap();
    ldr::console_probe_all();
    sim::type_keys("x");
}

TEST(PanicDeathTest, TellsWaitsForAKeyAndRestarts) {
    EXPECT_EXIT(
        {
            start_with_screen_on_stderr();
            ldr::panic("disk %d is %s", 3, "gone");
        },
        testing::ExitedWithCode(1),
        "\npanic: disk 3 is gone\n--> Press a key on the console to reboot <--\nRebooting...\n");
}

TEST(PanicDeathTest, AssertionsNameTheirPlace) {
    EXPECT_EXIT(
        {
            start_with_screen_on_stderr();
            ldr::assert_failed("n > 0", "count", "lib/x.cpp", 12);
        },
        testing::ExitedWithCode(1),
        "panic: Assertion failed: \\(n > 0\\), function count, file lib/x.cpp, line 12\\.\n\n"
        "--> Press");
    EXPECT_EXIT(
        {
            start_with_screen_on_stderr();
            ldr::assert_failed("n > 0", nullptr, "lib/x.cpp", 12);
        },
        testing::ExitedWithCode(1),
        "panic: Assertion failed: \\(n > 0\\), file lib/x.cpp, line 12\\.\n");
}

} // namespace
