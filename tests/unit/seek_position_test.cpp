// The position rules shared by the readers whose files have a known size.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "lib/libstand/file.h"
#include "lib/libstand/seek_position.h"
#include "lib/libstand/stand.h"

namespace {

// Both extremes make the arithmetic itself overflow: 5 + OFF_MAX has no off_t value, and OFF_MIN
// cannot be negated when an offset is counted back from the end.
constexpr ldr::off_t OFF_MAX = std::numeric_limits<ldr::off_t>::max();
constexpr ldr::off_t OFF_MIN = std::numeric_limits<ldr::off_t>::min();

// The file size is 100 in each case, and an offset from the end is subtracted from it: 30 gives
// 70, while 101 would give -1 and is refused.
TEST(SeekPosition, FromEachBase) {
    struct {
        const char *why;
        ldr::off_t position;
        ldr::off_t offset;
        int whence;
        ldr::off_t result; // -1: ERR_INVAL
    } cases[] = {
        {"from the start", 5, 7, ldr::SEEK_FROM_START, 7},
        {"from the current position", 5, 7, ldr::SEEK_FROM_CURRENT, 12},
        {"back from the current position", 5, -5, ldr::SEEK_FROM_CURRENT, 0},
        {"from the end counts back", 5, 30, ldr::SEEK_FROM_END, 70},
        {"past the end is allowed", 5, 200, ldr::SEEK_FROM_START, 200},
        {"before the start fails", 5, -6, ldr::SEEK_FROM_CURRENT, -1},
        {"before the start from the end fails", 5, 101, ldr::SEEK_FROM_END, -1},
        {"an unknown base fails", 5, 0, 3, -1},
        {"past what a position holds fails", 5, OFF_MAX, ldr::SEEK_FROM_CURRENT, -1},
        {"the farthest back from the end fails", 5, OFF_MIN, ldr::SEEK_FROM_END, -1},
    };
    for (const auto &c : cases) {
        // Cleared for each case, because a seek that succeeds must leave errnum at 0; an ERR_INVAL
        // kept from the case before would fail it.
        ldr::errnum = 0;
        EXPECT_EQ(ldr::seek_position(c.position, 100, c.offset, c.whence), c.result) << c.why;
        EXPECT_EQ(ldr::errnum, c.result < 0 ? ldr::ERR_INVAL : 0) << c.why;
    }
}

} // namespace
