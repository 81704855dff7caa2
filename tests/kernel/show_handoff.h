// What both test kernels do once they know how they were entered.
#pragma once

#include "lib/libhandoff/handoff.h"

namespace test_kernel {

// Decodes the handoff on the first serial port and ends QEMU: status 0x21 for a well-formed
// handoff, 0x23 for one with faults.
[[noreturn]] void show_handoff(const handoff::kernel_entry &entry,
                               bool (*read)(void *, std::uint64_t, void *, std::size_t));

} // namespace test_kernel
