// The serial port's registers as the serial console programs and polls them.
#include <gtest/gtest.h>

#include "sim/sim.h"
#include "sim/uart.h"
#include "tests/unit/sim_bios_calls.h"

namespace {

constexpr std::uint16_t DATA = 0x3F8, LINE_CONTROL = 0x3FB, LINE_STATUS = 0x3FD;

std::uint16_t read_divisor() {
    std::uint8_t lcr = ldr::port_read_byte(LINE_CONTROL);
    ldr::port_write_byte(LINE_CONTROL, lcr | 0x80);
    std::uint16_t d = ldr::port_read_byte(DATA) | ldr::port_read_byte(DATA + 1) << 8;
    ldr::port_write_byte(LINE_CONTROL, lcr);
    return d;
}

TEST(SimUart, Divisor) {
    struct {
        const char *speed;
        std::uint16_t divisor;
    } cases[] = {{"9600", 12}, {"115200", 1}, {"19200", 6}};
    for (auto c : cases) {
        ASSERT_EQ(sim::start({"--serial-speed", c.speed}), 0);
        EXPECT_EQ(read_divisor(), c.divisor) << c.speed;
    }
    for (const char *speed : {"7", "0", "1", "230400"})
        EXPECT_EQ(sim::start({"--serial-speed", speed}), sim::EXIT_USAGE)
            << speed << ": no 16-bit divisor gives it";

    ASSERT_EQ(sim::start({}), 0);
    ldr::port_write_byte(LINE_CONTROL, 0x83);
    ldr::port_write_byte(DATA, 0x80);
    ldr::port_write_byte(DATA + 1, 0x01);
    ldr::port_write_byte(LINE_CONTROL, 0x03);
    EXPECT_EQ(sim::uart_divisor(), 0x180);
    EXPECT_EQ(read_divisor(), 0x180);
    EXPECT_EQ(ldr::port_read_byte(LINE_CONTROL), 0x03);
    EXPECT_EQ(sim::captured_output(), "") << "divisor bytes are not data";
}

TEST(SimUart, TransmitsAndReceivesTheSharedKeys) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EQ(ldr::port_read_byte(LINE_STATUS) & 0x61, 0x60) << "transmitter empty, no data";
    for (char c : std::string("OK\r\n"))
        ldr::port_write_byte(DATA, static_cast<std::uint8_t>(c));
    EXPECT_EQ(sim::captured_output(), "OK\r\n");

    sim::type_keys("ab");
    int polls = 0;
    while (!(ldr::port_read_byte(LINE_STATUS) & 0x01))
        polls++;
    EXPECT_EQ(polls, 3) << "one status read after a write is no poll; the next two are";
    EXPECT_EQ(ldr::port_read_byte(DATA), 'a');
    // The keyboard and the serial line read one stream: the keyboard takes the next key.
    while (sim_test::bios_int(0x16, {.eax = 0x0100}).eflags & ldr::EFLAGS_ZERO) {
    }
    EXPECT_EQ(sim_test::bios_int(0x16, {.eax = 0}).eax & 0xFF, 'b');
    EXPECT_EQ(ldr::port_read_byte(LINE_STATUS) & 0x01, 0);
}

// A terminal sends a key without a character as its escape sequence; the line reads it one
// byte at a time, and the key after it comes only when the sequence is read.
TEST(SimUart, KeysWithoutACharacterComeAsEscapeSequences) {
    ASSERT_EQ(sim::start({}), 0);
    sim::type_keys("@key up\n@key delete\nx");
    std::string received;
    while (received.size() < 8) {
        if (ldr::port_read_byte(LINE_STATUS) & 0x01)
            received += static_cast<char>(ldr::port_read_byte(DATA));
    }
    EXPECT_EQ(received, "\x1b[A\x1b[3~x");
}

TEST(SimUart, UnclaimedPortsFloat) {
    ASSERT_EQ(sim::start({}), 0);
    EXPECT_EQ(ldr::port_read_byte(0x2F8), 0xFF);
    ldr::port_write_byte(0x3FF, 0x5A);
    EXPECT_EQ(ldr::port_read_byte(0x3FF), 0x5A) << "scratch register";
}

} // namespace
