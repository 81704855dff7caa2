// Helpers over the platform's kernel-memory doors, for the image loaders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// Zeroes `length` bytes of kernel memory; false when the range is refused.
[[nodiscard]] bool kernel_zero(std::uint32_t destination, std::size_t length);
// Reads `length` bytes at the file's current position into kernel memory; false unless all came.
[[nodiscard]] bool kernel_read(int fd, std::uint32_t destination, std::size_t length);
// Copies a string of at most size-1 bytes out of kernel memory into `buffer`, terminated; false
// when the memory is refused.
[[nodiscard]] bool kernel_string(std::uint32_t source, char *buffer, std::size_t size);

} // namespace ldr
