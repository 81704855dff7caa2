// What the partition-table readers share: the 512-byte sector they read and the source they
// read it from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

inline constexpr std::size_t SECTOR_SIZE = 512;

// Automatic choices of a slice or partition take only preferences (lower wins) below this.
inline constexpr int PREFERENCE_NONE = 7;

// Reads `count` sectors at `block` into `buffer`: 0, or non-zero when they cannot be read.
struct sector_source {
    int (*read)(void *context, std::uint64_t block, int count, void *buffer);
    void *context;
};

} // namespace ldr
