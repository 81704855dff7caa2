// The spinner console: instead of the text it is given, a rotating mark on the video screen,
// advanced at most once per second.
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/clock.h"
#include "sys/boot/i386/libi386/console_drivers.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr char marks[] = {'|', '/', '-', '\\'};

struct spinner_state {
    bool shown; // a mark has been written, at `last_time`
    time_t last_time;
    std::uint32_t last_ticks; // the timer when the clock was last read
    unsigned next_mark;
};

constinit spinner_state spinner = {.shown = false, .last_time = 0, .last_ticks = 0, .next_mark = 0};

// Interrupt 0x10 from a cleared block; the firmware's answer.
bios_call_regs video_call(std::uint32_t eax, std::uint32_t ebx, std::uint32_t edx) {
    bios_call_regs regs = bios_interrupt(0x10, eax);
    regs.ebx = ebx;
    regs.edx = edx;
    firmware_call(regs);
    return regs;
}

// Characters come by the thousand during a load; the real-time clock, slow to read, is read
// only when the timer has ticked since the last look.
void spinc_out(int) {
    std::uint32_t ticks = timer_ticks();
    if (spinner.shown && ticks == spinner.last_ticks)
        return;
    spinner.last_ticks = ticks;
    time_t now = time(nullptr);
    if (spinner.shown && now == spinner.last_time)
        return;
    spinner.shown = true;
    spinner.last_time = now;

    std::uint32_t cursor = video_call(0x0300, 0, 0).edx;
    std::uint32_t column = cursor & 0xFF;
    std::uint32_t row = (cursor >> 8) & 0xFF;
    if (column > 0)
        video_call(0x0200, 0, row << 8 | (column - 1));
    video_call(0x0E00 | static_cast<std::uint8_t>(marks[spinner.next_mark]), 7, 0);
    spinner.next_mark = (spinner.next_mark + 1) % sizeof(marks);
}

int spinc_init(int) {
    return 0;
}
int spinc_in() {
    return -1;
}
int spinc_ready() {
    return 0;
}

} // namespace

constinit console_driver spinconsole = {
    .name = "spinconsole",
    .description = "spin port",
    .flags = 0,
    .probe = console_always_present,
    .init = spinc_init,
    .out = spinc_out,
    .in = spinc_in,
    .ready = spinc_ready,
};

} // namespace ldr
