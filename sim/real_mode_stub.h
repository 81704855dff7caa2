// The few real-mode instructions of a loader's call stub (pushes, a far call through a pointer
// in its code segment, a stack adjustment, a far return), so that the stub itself is what
// reaches the firmware entry point, with its arguments on a stack the entry point can read.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/services.h"

namespace sim {

// Runs the stub at `regs.target`; false when the code there is no such stub.
bool run_real_mode_stub(ldr::bios_call_regs &regs);

// The 16-bit words on the stack when the stub's far call reached the firmware, the last pushed
// first (above the return address).
const std::vector<std::uint16_t> &far_call_stack();

// The handler of a registered far entry point, or null.
bios_service far_entry_at(std::uint32_t segment_offset);

} // namespace sim
