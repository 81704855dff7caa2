// The clock: timer and RTC reads (interrupt 0x1A functions 0x00 and 0x02) and waits (interrupt
// 0x15 function 0x86).
#include "sim/clock.h"

#include <ctime>

#include "sim/services.h"

namespace sim {

namespace {

bool is_virtual = true;
std::uint64_t virtual_now;
std::uint64_t real_start;
std::uint32_t start_of_day = VIRTUAL_START_SECONDS;
std::uint64_t loader_waits;

std::uint64_t monotonic_microseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

} // namespace

void clock_start(bool virtual_time) {
    is_virtual = virtual_time;
    virtual_now = 0;
    loader_waits = 0;
    start_of_day = VIRTUAL_START_SECONDS;
    if (!virtual_time) {
        real_start = monotonic_microseconds();
        std::time_t t = std::time(nullptr);
        std::tm local;
        localtime_r(&t, &local);
        start_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    }
}

bool clock_is_virtual() {
    return is_virtual;
}

std::uint64_t clock_now() {
    return is_virtual ? virtual_now : monotonic_microseconds() - real_start;
}

void clock_wait(std::uint64_t microseconds) {
    if (is_virtual) {
        virtual_now += microseconds;
        return;
    }
    timespec ts{static_cast<std::time_t>(microseconds / 1000000),
                static_cast<long>(microseconds % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint64_t clock_loader_waits() {
    return loader_waits;
}

std::uint32_t clock_time_of_day() {
    return static_cast<std::uint32_t>((start_of_day + clock_now() / 1000000) % 86400);
}

std::uint8_t to_bcd(unsigned value) {
    return static_cast<std::uint8_t>((value / 10) << 4 | value % 10);
}

// The timer's tick count since midnight in CX:DX; AL = 0 (midnight not passed).
void int1a_read_ticks(ldr::bios_call_regs &regs) {
    if (is_virtual)
        virtual_now += TICKS_READ_MICROSECONDS;
    constexpr std::uint64_t day = 86400ull * 1000000;
    std::uint64_t of_day = (start_of_day * 1000000ull + clock_now()) % day;
    auto ticks = static_cast<std::uint32_t>(of_day * TICKS_PER_DAY / day);
    set_x(regs.ecx, ticks >> 16);
    set_x(regs.edx, ticks & 0xFFFF);
    set_l(regs.eax, 0);
    set_carry(regs, false);
}

// Hours in CH, minutes in CL, seconds in DH, all BCD; DL = 0 (no daylight saving).
void int1a_read_rtc(ldr::bios_call_regs &regs) {
    // A reading takes a moment even on the virtual clock, so a loop that watches the clock
    // alone still sees it move.
    if (is_virtual)
        virtual_now += RTC_READ_MICROSECONDS;
    std::uint32_t t = clock_time_of_day();
    set_h(regs.ecx, to_bcd(t / 3600));
    set_l(regs.ecx, to_bcd(t / 60 % 60));
    set_h(regs.edx, to_bcd(t % 60));
    set_l(regs.edx, 0);
    set_carry(regs, false);
}

// Waits CX:DX microseconds.
void int15_wait(ldr::bios_call_regs &regs) {
    loader_waits++;
    clock_wait((regs.ecx & 0xFFFF) << 16 | (regs.edx & 0xFFFF));
    set_h(regs.eax, 0);
    set_carry(regs, false);
}

} // namespace sim
