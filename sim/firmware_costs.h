// What the firmware calls of a run would cost a real machine: every call counted by service
// and, with --firmware-costs, charged the time that service takes on SeaBIOS under QEMU (TCG);
// --firmware-stats prints the counts and the charged time at the end of the run. The charge
// is only a tally: the machine's clock does not move for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

// What one service costs: per call, and per sector a disk transfer moves.
struct service_cost {
    std::uint8_t interrupt;
    std::uint8_t function; // AH
    const char *name;
    std::uint32_t call_microseconds;
    std::uint32_t sector_microseconds;
};

// A floppy drive's first transfer, and its first after a reset (which stops the motor), wait
// for the motor to come up to speed.
inline constexpr std::uint32_t FLOPPY_MOTOR_START_MICROSECONDS = 60000;

// The calls of one service, and the time charged for them.
struct service_tally {
    std::uint64_t calls = 0;
    std::uint64_t microseconds = 0;
};

// Counts (and when charging, charges) a call that went in as `in` and moved `sectors`
// sectors to or from a drive.
void tally_firmware_call(const ldr::bios_call_regs &in, std::uint64_t sectors);

// The tally of interrupt `interrupt`, function `function` (far calls: interrupt 0).
service_tally firmware_tally(std::uint8_t interrupt, std::uint8_t function);
std::uint64_t firmware_charged_microseconds();
// Starts the tally afresh (and the floppy motors stopped).
void firmware_tally_reset();

// One line per service called, then the totals.
void print_firmware_stats(std::FILE *out);

// The options --firmware-costs and --firmware-stats.
bool firmware_costs_option(const char *value, std::string &error);
bool firmware_stats_option(const char *value, std::string &error);

// Empties the tally as the machine starts.
bool firmware_tally_start(std::string &error);

} // namespace sim
