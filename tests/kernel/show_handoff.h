// What both test kernels do once they know how they were entered.
#pragma once

#include <cstdint>

#include "lib/libhandoff/handoff.h"

namespace test_kernel {

// Decodes the handoff on the first serial port and ends QEMU: status 0x21 for a well-formed
// handoff, 0x23 for one with faults. The kernel reaches the first 1 GB of physical memory at
// `physical_base` (its KERNBASE); the decoder reads nothing above it.
[[noreturn]] void show_handoff(const handoff::kernel_entry &entry, std::uintptr_t physical_base);

} // namespace test_kernel
