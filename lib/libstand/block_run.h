// Runs of file blocks: the blocks of a read that follow one another in the file and on the
// device, so that a reader asks the device for them in one request (which large enough goes
// past the block cache, straight to the driver) instead of one request per block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// The most a reader asks for in one run: large transfers, and still a turn of the progress
// spinner every so often on a slow drive.
inline constexpr std::size_t RUN_MAX_BYTES = 128 * 1024;

// A reader's block map: the device-side address of logical block `logical` in *block (0 for a
// hole); 0 or an error number. `stride` is how far apart two neighbouring blocks' addresses lie
// (a reader that addresses fragments counts a block's fragments). A run's blocks are asked for
// in order, each once, so that a map may follow a chain from one block to the next.
struct block_map {
    int (*map)(void *context, std::uint64_t logical, std::uint64_t *block);
    void *context;
    std::uint64_t stride = 1;
};

// How many of the `limit` blocks from `logical` on lie one after another from the first one's
// block on: *first and *count (at least 1 for `limit` > 0; 0 when `logical` is a hole, whose
// zeros the reader makes itself). A mapping error ends the run before the block that failed,
// and is returned only when no block could be mapped.
[[nodiscard]] int find_run(const block_map &m, std::uint64_t logical, std::uint64_t limit,
                           std::uint64_t *first, std::uint64_t *count);

} // namespace ldr
