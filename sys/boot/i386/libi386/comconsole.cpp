// The serial console: the first serial port's UART at 0x3F8, polled, 8 data bits, no parity,
// one stop bit, at the speed of "comconsole_speed".
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/terminal_keys.h"

namespace ldr {

namespace {

constexpr std::uint16_t PORT_DATA = 0x3F8; // divisor low byte while the latch is on
constexpr std::uint16_t PORT_DIVISOR_HIGH = 0x3F9;
constexpr std::uint16_t PORT_FIFO_CONTROL = 0x3FA; // write only; a UART without FIFO ignores it
constexpr std::uint16_t PORT_LINE_CONTROL = 0x3FB;
constexpr std::uint16_t PORT_MODEM_CONTROL = 0x3FC;
constexpr std::uint16_t PORT_LINE_STATUS = 0x3FD;

constexpr std::uint8_t LINE_DIVISOR_LATCH = 0x80;
constexpr std::uint8_t LINE_8N1 = 0x03;
constexpr std::uint8_t MODEM_DTR_RTS = 0x03;
// FIFO on, both emptied: a key's escape sequence arrives faster than the line is polled. The
// receive trigger level (14 bytes) means nothing to a polled port, but an emulated UART passes
// on only that many bytes at once: at 1 byte, the rest of a sequence can come later than a
// BIOS whose wait service returns at once lets us wait for it.
constexpr std::uint8_t FIFO_ENABLE_AND_CLEAR = 0xC7;
constexpr std::uint8_t STATUS_DATA_READY = 0x01;
constexpr std::uint8_t STATUS_TRANSMIT_EMPTY = 0x20;

constexpr std::uint32_t CLOCK_RATE = 115200;
constexpr std::uint32_t DIVISOR_MAX = 0xFFFF;
constexpr std::uint32_t DEFAULT_SPEED = 9600;
constexpr int TRANSMIT_WAIT = 0x40000;
// A port that always reports data (no UART answers 0xFF) must not hold start-up forever.
constexpr int DRAIN_LIMIT = 1024;

struct serial_state {
    std::uint32_t speed; // 0 before the first probe
    bool started;
};

constinit serial_state serial = {.speed = 0, .started = false};

// Whether the UART can be programmed for `speed`: its divisor must be 1 to 0xFFFF, else the
// port would be left at a speed nobody asked for.
bool speed_fits(long long speed) {
    return speed > 0 && speed <= CLOCK_RATE && CLOCK_RATE / speed <= DIVISOR_MAX;
}

// A number in any base the standard conversion takes, nothing after it, a speed that fits;
// else 0.
std::uint32_t parse_speed(const char *text) {
    if (text == nullptr)
        return 0;
    char *end;
    long long speed = strtoll(text, &end, 0);
    if (end == text || *end != '\0' || !speed_fits(speed))
        return 0;
    return static_cast<std::uint32_t>(speed);
}

void set_up_port(std::uint32_t speed) {
    serial.speed = speed;
    std::uint32_t divisor = CLOCK_RATE / speed;
    port_write_byte(PORT_LINE_CONTROL, LINE_DIVISOR_LATCH | LINE_8N1);
    port_write_byte(PORT_DATA, static_cast<std::uint8_t>(divisor));
    port_write_byte(PORT_DIVISOR_HIGH, static_cast<std::uint8_t>(divisor >> 8));
    port_write_byte(PORT_LINE_CONTROL, LINE_8N1);
    port_write_byte(PORT_MODEM_CONTROL, MODEM_DTR_RTS);
    port_write_byte(PORT_FIFO_CONTROL, FIFO_ENABLE_AND_CLEAR);
    for (int i = 0; i < DRAIN_LIMIT && (port_read_byte(PORT_LINE_STATUS) & STATUS_DATA_READY); i++)
        (void)port_read_byte(PORT_DATA);
}

// The speed the port was left at by whoever ran before us, or 0 when unknown.
std::uint32_t programmed_speed() {
    std::uint8_t line_control = port_read_byte(PORT_LINE_CONTROL);
    port_write_byte(PORT_LINE_CONTROL, line_control | LINE_DIVISOR_LATCH);
    std::uint32_t divisor = port_read_byte(PORT_DATA);
    divisor |= static_cast<std::uint32_t>(port_read_byte(PORT_DIVISOR_HIGH)) << 8;
    port_write_byte(PORT_LINE_CONTROL, line_control);
    std::uint32_t speed = divisor != 0 ? CLOCK_RATE / divisor : 0;
    return speed_fits(speed) ? speed : 0;
}

int speed_set_hook(env_var *, int flags, const void *value) {
    std::uint32_t speed = parse_speed(static_cast<const char *>(value));
    if (speed == 0) {
        printf("Invalid speed\n");
        return ERR_PERM;
    }
    // A port not started yet starts with the user's speed, so the line and the variable agree.
    if (!serial.started)
        serial.speed = speed;
    else if (speed != serial.speed)
        set_up_port(speed);
    return env_set("comconsole_speed", flags | ENV_SKIP_HOOK, value, nullptr, nullptr);
}

void comc_probe(console_driver *console) {
    console_always_present(console);
    if (serial.speed != 0)
        return;
    serial.speed = DEFAULT_SPEED;
    const char *console_list = getenv("console");
    bool serial_only = console_list != nullptr && strcmp(console_list, "comconsole") == 0;
    if (serial_only || getenv("boot_multicons") != nullptr) {
        std::uint32_t speed = programmed_speed();
        if (speed != 0)
            serial.speed = speed;
    }
    std::uint32_t wanted = parse_speed(getenv("comconsole_speed"));
    if (wanted != 0)
        serial.speed = wanted;
    char text[16];
    sprintf(text, "%u", serial.speed);
    (void)unsetenv("comconsole_speed");
    (void)env_set("comconsole_speed", ENV_VALUE_COPY, text, speed_set_hook, env_refuse_unset);
}

int comc_init(int argument) {
    if (serial.started && argument == 0)
        return 0;
    serial.started = true;
    set_up_port(serial.speed);
    return 0;
}

void comc_out(int c) {
    for (int i = 0; i < TRANSMIT_WAIT; i++) {
        if (port_read_byte(PORT_LINE_STATUS) & STATUS_TRANSMIT_EMPTY) {
            port_write_byte(PORT_DATA, static_cast<std::uint8_t>(c));
            return;
        }
    }
}

int comc_byte() {
    return port_read_byte(PORT_LINE_STATUS) & STATUS_DATA_READY ? port_read_byte(PORT_DATA) : -1;
}

int comc_ready() {
    return terminal_key_pending() || (port_read_byte(PORT_LINE_STATUS) & STATUS_DATA_READY);
}

int comc_in() {
    return terminal_key_read(comc_byte);
}

} // namespace

constinit console_driver comconsole = {
    .name = "comconsole",
    .description = "serial port",
    .flags = 0,
    .probe = comc_probe,
    .init = comc_init,
    .out = comc_out,
    .in = comc_in,
    .ready = comc_ready,
};

} // namespace ldr
