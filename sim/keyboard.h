// The keyboard services (interrupt 0x16) over the shared key stream.
#pragma once

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

void int16_read_key(ldr::bios_call_regs &regs);
void int16_key_status(ldr::bios_call_regs &regs);

} // namespace sim
