// The machine's clock: virtual for scripted runs (it moves only when the loader waits or polls
// an idle device, so runs are instant and repeatable), the host's own for people.
#pragma once

#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

inline constexpr std::uint32_t VIRTUAL_START_SECONDS = 12 * 3600; // 12:00:00
inline constexpr std::uint64_t IDLE_POLL_MICROSECONDS = 10000;
inline constexpr std::uint64_t RTC_READ_MICROSECONDS = 100;
inline constexpr std::uint64_t TICKS_READ_MICROSECONDS = 10;
// The BIOS timer's ticks in a day (about 18.2 a second).
inline constexpr std::uint64_t TICKS_PER_DAY = 0x1800B0;

void clock_start(bool virtual_time);
bool clock_is_virtual();

// Microseconds since the run started.
std::uint64_t clock_now();
// Passes `microseconds`: at once on the virtual clock, by sleeping on the real one.
void clock_wait(std::uint64_t microseconds);
// How often the loader has called the wait service: a device polled between such waits is
// paced by the loader itself.
std::uint64_t clock_loader_waits();
// Seconds since midnight.
std::uint32_t clock_time_of_day();

std::uint8_t to_bcd(unsigned value);

void int1a_read_ticks(ldr::bios_call_regs &regs);
void int1a_read_rtc(ldr::bios_call_regs &regs);
void int15_wait(ldr::bios_call_regs &regs);

} // namespace sim
