// The first serial port, a 16550-style UART at 0x3F8-0x3FF: its transmitter writes to the serial
// output, its receiver reads the shared key stream.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

inline constexpr std::uint16_t COM1 = 0x3F8;
inline constexpr std::uint32_t UART_CLOCK = 115200; // speed at divisor 1

bool uart_start(std::string &error);
std::uint8_t uart_read(std::uint16_t port);
void uart_write(std::uint16_t port, std::uint8_t value);
// The divisor latch as programmed.
std::uint16_t uart_divisor();

} // namespace sim
