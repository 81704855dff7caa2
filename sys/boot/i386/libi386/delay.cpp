// Waiting: the BIOS wait service (interrupt 0x15 function 0x86).
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

void delay(std::uint32_t microseconds) {
    bios_call_regs regs = bios_interrupt(0x15, 0x8600);
    regs.ecx = microseconds >> 16;
    regs.edx = microseconds & 0xFFFF;
    firmware_call(regs);
}

} // namespace ldr
