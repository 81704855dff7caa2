// The platform operations through which the common code reaches kernel memory, devices and
// ports, and the physical-memory helpers built on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"

namespace ldr {

struct platform_operations {
    int (*autoload)();
    int (*getdev)(device_desc **desc, const char *path, const char **rest);
    // Each returns `length`, or -1 with ERR_FBIG when the range reaches its ceiling.
    ssize_t (*copyin)(const void *source, std::uint32_t destination, std::size_t length);
    ssize_t (*copyout)(std::uint32_t source, void *destination, std::size_t length);
    ssize_t (*readin)(int fd, std::uint32_t destination, std::size_t length);
    std::uint8_t (*port_read_byte)(std::uint16_t port);
    void (*port_write_byte)(std::uint16_t port, std::uint8_t value);
    std::uint64_t (*adjust_load_address)(std::uint64_t address); // null on the PC
};

extern const platform_operations platform_ops;

// Length of the NUL-terminated string at a physical address (stops where kernel memory does).
[[nodiscard]] std::size_t phys_strlen(std::uint32_t source);

// A fresh heap copy of the string at a physical address, or null.
[[nodiscard]] char *phys_strdup(std::uint32_t source);

// Zeroes a physical range; returns 0, or ERR_FBIG when it reaches the memory ceiling.
[[nodiscard]] int phys_zero(std::uint32_t destination, std::size_t length);

} // namespace ldr
