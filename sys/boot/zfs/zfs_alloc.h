// The temporary area: one 1 MiB region from which every short-lived ZFS buffer is taken and
// to which it is returned, strictly in reverse order (a stack).
#pragma once

#include <cstddef>

namespace ldr {

inline constexpr std::size_t ZFS_TEMPORARY_AREA_SIZE = 1024 * 1024;

// Takes the area from the heap (once, at pool discovery); false if the heap has no room.
[[nodiscard]] bool zfs_alloc_init();
// The next `size` bytes of the area, not aligned. Running out halts the loader: the area is an
// internal limit, not something a medium may exhaust.
void *zfs_alloc(std::size_t size);
// Returns the last buffer taken; anything else halts the loader.
void zfs_free(void *address, std::size_t size);

} // namespace ldr
