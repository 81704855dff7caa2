// Permanent buffers below 1 MB for the firmware (E820 entries, disk packets, bounce buffers),
// carved from the platform's low-memory area and never given back.
#pragma once

#include <cstddef>

namespace ldr {

// A zeroed buffer of `size` bytes whose physical address is a multiple of 16, or null when the
// area is used up.
[[nodiscard]] void *low_memory_alloc(std::size_t size);

} // namespace ldr
