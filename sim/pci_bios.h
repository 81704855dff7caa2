// The PCI BIOS (interrupt 0x1A, AH = 0xB1) over the devices of QEMU's default PC.
#pragma once

#include <string>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

void int1a_pci_bios(ldr::bios_call_regs &regs);

// --pci CLASS:VENDOR:DEVICE,...: the machine's devices instead of QEMU's, on bus 0 from slot 1.
bool pci_option(const char *value, std::string &error);

} // namespace sim
