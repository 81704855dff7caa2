// Reading a range of an open file into kernel memory or into a fresh heap block, as module
// loading does; each prints what failed, for the loaders report nothing more.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/stand.h"

namespace ldr {

// Reads `length` bytes at `offset` of `fd` into physical memory at `destination`: 0, or -1
// after printing "lseek failed" or "readin failed".
[[nodiscard]] int phys_read_file(int fd, std::uint32_t destination, std::size_t length,
                                 off_t offset);

// A fresh heap block holding `length` bytes at `offset` of `fd`, or null after printing what
// failed.
[[nodiscard]] void *heap_read_file(int fd, off_t offset, std::size_t length);

} // namespace ldr
