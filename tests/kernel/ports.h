// The test kernels' way to the machine: I/O ports, the first serial port and QEMU's
// isa-debug-exit device, which ends the emulator with status (code << 1) | 1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_kernel {

inline void outb(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

inline std::uint8_t inb(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// Writes the text on the first serial port as the loader left it programmed.
void serial_write(const char *text, std::size_t length);

// Ends QEMU; the code tells the test what the kernel found.
[[noreturn]] void debug_exit(std::uint8_t code);

} // namespace test_kernel
