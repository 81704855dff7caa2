// Port I/O: the devices that answer on I/O ports, in one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

struct port_device {
    std::uint16_t first;
    std::uint16_t count;
    std::uint8_t (*read)(std::uint16_t port);
    void (*write)(std::uint16_t port, std::uint8_t value);
};

extern const port_device port_devices[];
extern const std::size_t port_devices_count;

} // namespace sim
