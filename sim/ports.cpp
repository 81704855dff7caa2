// The port table and the port doors. A port nobody answers reads 0xFF, as on an ISA bus.
#include "sim/ports.h"

#include <cstdio>

#include "sim/config.h"
#include "sim/isa_pnp_card.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "sim/watchdog.h"

namespace sim {

// Routes each byte of port I/O to the device that claims the port. port_read_byte and
// port_write_byte look the port up through find_port, which scans this table and takes the first
// range that holds it, then call that entry's handler. Supporting another device takes only one
// more row.
const port_device port_devices[] = {
    {COM1, 8, uart_read, uart_write},
    {ISA_PNP_ADDRESS, 1, isa_pnp_read, isa_pnp_write},
    {ISA_PNP_WRITE_DATA, 1, isa_pnp_read, isa_pnp_write},
    {ISA_PNP_READ_FIRST, ISA_PNP_READ_COUNT, isa_pnp_read, isa_pnp_write},
};
const std::size_t port_devices_count = sizeof port_devices / sizeof port_devices[0];

namespace {

const port_device *find_port(std::uint16_t port) {
    // A range ends before first + count: eight ports from COM1 stop at COM1 + 7.
    for (std::size_t i = 0; i < port_devices_count; i++)
        if (port >= port_devices[i].first && port - port_devices[i].first < port_devices[i].count)
            return &port_devices[i];
    return nullptr;
}

} // namespace

} // namespace sim

namespace ldr {

std::uint8_t port_read_byte(std::uint16_t port) {
    sim::ensure_started();
    sim::door_visit visit;
    const sim::port_device *d = sim::find_port(port);
    std::uint8_t value = d == nullptr ? 0xFF : d->read(port);
    // Traced after the read, when the value is known; a write is traced before its device acts.
    if (sim::config().trace_firmware)
        std::fprintf(stderr, "sim: in  port 0x%03X -> 0x%02X\n", port, value);
    return value;
}

void port_write_byte(std::uint16_t port, std::uint8_t value) {
    sim::ensure_started();
    sim::door_visit visit;
    if (sim::config().trace_firmware)
        std::fprintf(stderr, "sim: out port 0x%03X <- 0x%02X\n", port, value);
    // A write to an unclaimed port is dropped.
    if (const sim::port_device *d = sim::find_port(port))
        d->write(port, value);
}

} // namespace ldr
