// The serial port's registers.
#include "sim/uart.h"

#include "sim/clock.h"
#include "sim/config.h"
#include "sim/key_stream.h"
#include "sim/output.h"
#include "sim/special_keys.h"

namespace sim {

namespace {

enum : std::uint16_t {
    DATA,
    INTERRUPT_ENABLE,
    INTERRUPT_ID,
    LINE_CONTROL,
    MODEM_CONTROL,
    LINE_STATUS,
    MODEM_STATUS,
    SCRATCH
};

inline constexpr std::uint8_t DIVISOR_LATCH = 0x80;
inline constexpr std::uint8_t DATA_READY = 0x01;
inline constexpr std::uint8_t TRANSMITTER_EMPTY = 0x60;   // holding register and shift register
inline constexpr std::uint8_t CARRIER_READY_CLEAR = 0xB0; // DCD, DSR, CTS

std::uint16_t divisor;
std::uint8_t interrupt_enable;
std::uint8_t line_control;
std::uint8_t modem_control;
std::uint8_t scratch;
bool polling;             // the last access was a line-status read that found no data
std::uint64_t waits_seen; // the loader's waits (clock_loader_waits) at the last status read
// The rest of what the terminal sent for the key taken last: a key without a character comes
// as an escape sequence, one byte a read.
std::string received;

std::uint8_t line_status() {
    if (!received.empty() || key_ready()) {
        polling = false;
        return TRANSMITTER_EMPTY | DATA_READY;
    }
    // One status read between writes is the transmitter's check; repeated ones are the loader
    // waiting for a key, at its own pace when it waits between them.
    std::uint64_t waits = clock_loader_waits();
    if (polling && waits != waits_seen)
        key_paced_poll();
    else if (polling)
        key_idle_poll();
    waits_seen = waits;
    polling = true;
    return TRANSMITTER_EMPTY;
}

} // namespace

bool uart_start(std::string &) {
    std::uint32_t speed = config().serial_speed;
    divisor = static_cast<std::uint16_t>(UART_CLOCK / speed);
    interrupt_enable = 0;
    line_control = 0x03;
    modem_control = 0;
    scratch = 0;
    polling = false;
    waits_seen = 0;
    received.clear();
    return true;
}

std::uint16_t uart_divisor() {
    return divisor;
}

std::uint8_t uart_read(std::uint16_t port) {
    std::uint16_t reg = port - COM1;
    if (reg == LINE_STATUS)
        return line_status();
    polling = false;
    bool latch = line_control & DIVISOR_LATCH;
    switch (reg) {
    case DATA: {
        if (latch)
            return divisor & 0xFF;
        if (received.empty() && key_ready())
            received = terminal_bytes_of_key(key_take());
        if (received.empty())
            return 0;
        auto byte = static_cast<std::uint8_t>(received[0]);
        received.erase(0, 1);
        return byte;
    }
    case INTERRUPT_ENABLE:
        return latch ? divisor >> 8 : interrupt_enable;
    case INTERRUPT_ID:
        return 0x01; // no interrupt pending
    case LINE_CONTROL:
        return line_control;
    case MODEM_CONTROL:
        return modem_control;
    case MODEM_STATUS:
        return CARRIER_READY_CLEAR;
    case SCRATCH:
        return scratch;
    }
    return 0xFF;
}

void uart_write(std::uint16_t port, std::uint8_t value) {
    std::uint16_t reg = port - COM1;
    polling = false;
    bool latch = line_control & DIVISOR_LATCH;
    switch (reg) {
    case DATA:
        if (latch)
            divisor = (divisor & 0xFF00) | value;
        else
            output_serial(value);
        break;
    case INTERRUPT_ENABLE:
        if (latch)
            divisor = static_cast<std::uint16_t>((divisor & 0x00FF) | value << 8);
        else
            interrupt_enable = value & 0x0F;
        break;
    case LINE_CONTROL:
        line_control = value;
        break;
    case MODEM_CONTROL:
        modem_control = value & 0x1F;
        break;
    case SCRATCH:
        scratch = value;
        break;
    }
}

} // namespace sim
