// The platform operations through which the common code reaches kernel memory, devices and
// ports; the platform defines the one record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libstand/device.h"
#include "lib/libstand/stand.h"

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

} // namespace ldr
