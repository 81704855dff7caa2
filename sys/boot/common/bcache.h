// The block cache in front of the BIOS disk driver's transfers: a few recent blocks of one
// drive, kept for two seconds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

struct command_entry;

// The uncached transfer a request falls back on, and the device data to pass to it.
struct bcache_device {
    int (*strategy)(void *device_data, int direction, std::uint64_t block, std::size_t size,
                    void *buffer, std::size_t *done);
    void *device_data;
};

// Start-up's geometry.
inline constexpr std::size_t BCACHE_BLOCKS = 32;
inline constexpr std::size_t BCACHE_BLOCK_SIZE = 512;

// (Re)creates the cache; ERR_NOMEM leaves it disabled, every request then going to the device.
[[nodiscard]] int bcache_init(std::size_t block_count, std::size_t block_size);

// A transfer through the cache for the drive identified by `drive`; the same contract as a
// device_switch strategy.
[[nodiscard]] int bcache_strategy(const bcache_device *device, int drive, int direction,
                                  std::uint64_t block, std::size_t size, void *buffer,
                                  std::size_t *done);

// Forgets every cached block.
void bcache_flush();

// The command that shows the entries and counters.
extern const command_entry command_bcachestat;

} // namespace ldr
