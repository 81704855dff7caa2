// Runs of file blocks: how far the blocks of a read lie one after another on the device.
#include <gtest/gtest.h>

#include <vector>

#include "lib/libstand/block_run.h"
#include "lib/libstand/stand.h"

namespace {

// A block map from a table: logical block i lies at map[i]; 0 is a hole; past the table the
// map fails.
int table_map(void *context, std::uint64_t logical, std::uint64_t *block) {
    const auto *map = static_cast<const std::vector<std::uint64_t> *>(context);
    if (logical >= map->size()) {
        return ldr::ERR_IO;
    }
    *block = (*map)[logical];
    return 0;
}

TEST(BlockRun, BlocksOneAfterAnotherOnTheDevice) {
    struct {
        const char *why;
        std::vector<std::uint64_t> map;
        std::uint64_t logical;
        std::uint64_t limit;
        std::uint64_t stride;
        int error;
        std::uint64_t first;
        std::uint64_t count;
    } cases[] = {
        {"all in a row, up to the limit", {10, 11, 12, 13, 14}, 0, 4, 1, 0, 10, 4},
        {"a gap ends the run", {10, 11, 20, 21}, 0, 4, 1, 0, 10, 2},
        {"from the middle", {10, 11, 20, 21}, 2, 4, 1, 0, 20, 2},
        {"a hole ends the run", {10, 11, 0, 13}, 0, 4, 1, 0, 10, 2},
        {"a hole first: no run", {0, 11, 12}, 0, 3, 1, 0, 0, 0},
        {"blocks out of order", {11, 10}, 0, 2, 1, 0, 11, 1},
        {"a map that fails later ends the run", {10, 11}, 0, 5, 1, 0, 10, 2},
        {"a map that fails first fails", {10, 11}, 2, 5, 1, ldr::ERR_IO, 0, 0},
        {"no blocks asked for", {10, 11}, 0, 0, 1, 0, 0, 0},
        {"blocks of eight fragments in a row", {16, 24, 32, 48}, 0, 4, 8, 0, 16, 3},
        {"fragments one after another are no run of blocks", {16, 17, 18}, 0, 3, 8, 0, 16, 1},
    };
    for (const auto &c : cases) {
        std::vector<std::uint64_t> map = c.map;
        std::uint64_t first = 99;
        std::uint64_t count = 99;
        EXPECT_EQ(ldr::find_run({table_map, &map, c.stride}, c.logical, c.limit, &first, &count),
                  c.error)
            << c.why;
        EXPECT_EQ(first, c.first) << c.why;
        EXPECT_EQ(count, c.count) << c.why;
    }
}

} // namespace
