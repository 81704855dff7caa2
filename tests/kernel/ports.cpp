#include "tests/kernel/ports.h"

namespace test_kernel {

namespace {

constexpr std::uint16_t COM1 = 0x3F8;
constexpr std::uint16_t LINE_STATUS = COM1 + 5;
constexpr std::uint8_t TRANSMIT_EMPTY = 0x20;
constexpr std::uint16_t DEBUG_EXIT = 0xF4;

void put(char c) {
    while ((inb(LINE_STATUS) & TRANSMIT_EMPTY) == 0) {
    }
    outb(COM1, static_cast<std::uint8_t>(c));
}

} // namespace

void serial_write(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        // A terminal's line end, as the loader's serial console writes it.
        if (text[i] == '\n')
            put('\r');
        put(text[i]);
    }
}

void debug_exit(std::uint8_t code) {
    outb(DEBUG_EXIT, code);
    // Without the device (on a real PC) the kernel stops here.
    for (;;)
        asm volatile("cli; hlt");
}

} // namespace test_kernel
