// The clock: seconds since midnight from the BIOS real-time clock (interrupt 0x1A), and the
// timer's tick count.
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/clock.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr int MAX_REREADS = 1000;
constexpr time_t SECONDS_PER_DAY = 86400;

constinit time_t last_time = 0;

int from_bcd(std::uint32_t byte) {
    return static_cast<int>((byte >> 4 & 0xF) * 10 + (byte & 0xF));
}

time_t clock_reading() {
    bios_call_regs regs = bios_interrupt(0x1A, 0x0200);
    firmware_call(regs);
    int hours = from_bcd(regs.ecx >> 8 & 0xFF);
    int minutes = from_bcd(regs.ecx & 0xFF);
    int seconds = from_bcd(regs.edx >> 8 & 0xFF);
    return hours * 3600 + minutes * 60 + seconds;
}

} // namespace

// Reads until two readings agree (the clock may tick between the bytes); a result below the
// last one means midnight has passed.
time_t time(time_t *result) {
    time_t now = clock_reading();
    for (int i = 0; i < MAX_REREADS; i++) {
        time_t again = clock_reading();
        if (again == now)
            break;
        now = again;
    }
    if (now < last_time)
        now += SECONDS_PER_DAY;
    last_time = now;
    if (result != nullptr)
        *result = now;
    return now;
}

// The count in CX:DX; AL, the flag that midnight has passed, is left to the firmware.
std::uint32_t timer_ticks() {
    bios_call_regs regs = bios_interrupt(0x1A, 0x0000);
    firmware_call(regs);
    return (regs.ecx & 0xFFFF) << 16 | (regs.edx & 0xFFFF);
}

} // namespace ldr
