// The tally of firmware calls and what they would cost on SeaBIOS under QEMU (TCG).
#include "sim/firmware_costs.h"

#include <cstdlib>
#include <map>

#include "sim/config.h"

namespace sim {

namespace {

// Measured on SeaBIOS 1.16 under QEMU 7.2 (TCG, i386, one 2.4 GHz host core), through our own
// boot monitor, each call timed with the time-stamp counter: the least time of 50 to 200 calls
// (the real-time clock: the mean, which includes its waits for the update flag), the disk
// transfers fitted as a cost per call plus one per sector over 1 to 63 sectors. The wait
// (0x15/0x86) costs this on top of the time it waits, which the clock already passes.
constexpr service_cost COSTS[] = {
    {0x10, 0x02, "video set cursor", 41, 0},
    {0x10, 0x03, "video read cursor", 40, 0},
    {0x10, 0x06, "video scroll", 610, 0},
    {0x10, 0x08, "video read character", 40, 0},
    {0x10, 0x09, "video write character", 41, 0},
    {0x10, 0x0E, "video teletype", 50, 0},
    {0x12, 0x00, "base memory", 61, 0},
    {0x13, 0x00, "disk reset", 2400, 0},
    {0x13, 0x02, "disk CHS read", 170, 116},
    {0x13, 0x03, "disk CHS write", 170, 116},
    {0x13, 0x08, "disk parameters", 90, 0},
    {0x13, 0x41, "disk extensions check", 75, 0},
    {0x13, 0x42, "disk extended read", 250, 85},
    {0x13, 0x43, "disk extended write", 250, 85},
    {0x15, 0x86, "wait", 1200, 0},
    {0x15, 0x88, "extended memory", 70, 0},
    {0x15, 0xE8, "memory map", 73, 0},
    {0x16, 0x00, "key read", 86, 0},
    {0x16, 0x01, "key status", 86, 0},
    {0x1A, 0x00, "timer ticks", 80, 0},
    {0x1A, 0x02, "real-time clock", 140, 0},
};
// A floppy drive's reset costs far less than a hard disk's; its price is the motor start
// after it.
constexpr std::uint32_t FLOPPY_RESET_MICROSECONDS = 340;
// Services not in the table (far calls among them).
constexpr std::uint32_t OTHER_CALL_MICROSECONDS = 80;

struct tally_state {
    std::map<std::uint16_t, service_tally> services; // interrupt << 8 | function
    std::uint64_t microseconds = 0;
    std::uint8_t floppy_motor_running = 0; // one bit per floppy drive
};

tally_state &state() {
    static tally_state s;
    return s;
}

const service_cost *cost_of(std::uint8_t interrupt, std::uint8_t function) {
    for (const service_cost &c : COSTS)
        if (c.interrupt == interrupt && c.function == function)
            return &c;
    return nullptr;
}

std::uint64_t charge(std::uint8_t interrupt, std::uint8_t function, std::uint8_t drive,
                     std::uint64_t sectors) {
    tally_state &s = state();
    bool floppy = interrupt == 0x13 && drive < 0x80;
    std::uint8_t motor = floppy && drive < 8 ? static_cast<std::uint8_t>(1u << drive) : 0;
    if (interrupt == 0x13 && function == 0x00 && floppy) {
        s.floppy_motor_running &= static_cast<std::uint8_t>(~motor);
        return FLOPPY_RESET_MICROSECONDS;
    }
    const service_cost *c = cost_of(interrupt, function);
    std::uint64_t us = c != nullptr ? c->call_microseconds + c->sector_microseconds * sectors
                                    : OTHER_CALL_MICROSECONDS;
    bool transfer = interrupt == 0x13 && (function == 0x02 || function == 0x03);
    if (transfer && floppy && (s.floppy_motor_running & motor) == 0) {
        s.floppy_motor_running |= motor;
        us += FLOPPY_MOTOR_START_MICROSECONDS;
    }
    return us;
}

void print_at_exit() {
    print_firmware_stats(stderr);
}

} // namespace

void tally_firmware_call(const ldr::bios_call_regs &in, std::uint64_t sectors) {
    bool far = in.control == ldr::BIOS_CALL_FAR || in.control == ldr::BIOS_CALL_FAR_FLAGS;
    auto interrupt = static_cast<std::uint8_t>(far ? 0 : in.target);
    auto function = static_cast<std::uint8_t>(far ? 0 : in.eax >> 8);
    // Interrupt 0x12 takes no function; all its calls are one service.
    if (interrupt == 0x12)
        function = 0;
    tally_state &s = state();
    service_tally &t = s.services[static_cast<std::uint16_t>(interrupt << 8 | function)];
    t.calls++;
    if (config().charge_firmware) {
        std::uint64_t us = charge(interrupt, function, in.edx & 0xFF, sectors);
        t.microseconds += us;
        s.microseconds += us;
    }
}

service_tally firmware_tally(std::uint8_t interrupt, std::uint8_t function) {
    auto it = state().services.find(static_cast<std::uint16_t>(interrupt << 8 | function));
    return it != state().services.end() ? it->second : service_tally{};
}

std::uint64_t firmware_charged_microseconds() {
    return state().microseconds;
}

void print_firmware_stats(std::FILE *out) {
    const tally_state &s = state();
    std::uint64_t calls = 0;
    for (const auto &[key, t] : s.services) {
        auto interrupt = static_cast<std::uint8_t>(key >> 8);
        auto function = static_cast<std::uint8_t>(key);
        const service_cost *c = cost_of(interrupt, function);
        const char *name = interrupt == 0 ? "far calls" : c != nullptr ? c->name : "other";
        std::fprintf(out, "sim: firmware: int 0x%02X ah 0x%02X %-22s %10llu calls", interrupt,
                     function, name, static_cast<unsigned long long>(t.calls));
        if (config().charge_firmware)
            std::fprintf(out, " %12.3f s", static_cast<double>(t.microseconds) / 1e6);
        std::fprintf(out, "\n");
        calls += t.calls;
    }
    std::fprintf(out, "sim: firmware: %llu calls", static_cast<unsigned long long>(calls));
    if (config().charge_firmware)
        std::fprintf(out, ", %.3f s charged (SeaBIOS under QEMU, TCG)",
                     static_cast<double>(s.microseconds) / 1e6);
    std::fprintf(out, "\n");
}

bool firmware_costs_option(const char *, std::string &) {
    config().charge_firmware = true;
    return true;
}

bool firmware_stats_option(const char *, std::string &) {
    config().firmware_stats = true;
    return true;
}

void firmware_tally_reset() {
    tally_state &s = state();
    s.services.clear();
    s.microseconds = 0;
    s.floppy_motor_running = 0;
}

bool firmware_tally_start(std::string &) {
    // The tally is made before the printer is registered, so that it outlives the printer.
    firmware_tally_reset();
    static bool print_registered;
    if (config().firmware_stats && !print_registered)
        print_registered = std::atexit(print_at_exit) == 0;
    return true;
}

} // namespace sim
