// Permanent buffers below 1 MB for the firmware (E820 entries, disk packets, bounce buffers),
// carved from the platform's low-memory area and never given back.
#pragma once

#include <cstddef>

namespace ldr {

// A zeroed buffer of `size` bytes whose physical address is a multiple of 16, or null when the
// area is used up.
[[nodiscard]] void *low_memory_alloc(std::size_t size);

// The buffer kept in `slot`, taken from the area at its first use (and asked for again while
// the area could not give it): null when the area is used up.
template <typename T>
T *low_memory_once(T *&slot, std::size_t size = sizeof(T)) {
    if (slot == nullptr)
        slot = static_cast<T *>(low_memory_alloc(size));
    return slot;
}

} // namespace ldr
