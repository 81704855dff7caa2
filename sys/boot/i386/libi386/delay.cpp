// Waiting: the BIOS wait service (interrupt 0x15 function 0x86).
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

void delay(std::uint32_t microseconds) {
    bios_regs.control = BIOS_CALL_INT;
    bios_regs.target = 0x15;
    bios_regs.eax = 0x8600;
    bios_regs.ecx = microseconds >> 16;
    bios_regs.edx = microseconds & 0xFFFF;
    firmware_call();
}

} // namespace ldr
