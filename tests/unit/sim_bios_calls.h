// Firmware calls as the loader makes them, for the simulated PC's own tests.
#pragma once

#include <cstdint>

#include "sim/memory.h"
#include "sys/boot/i386/libi386/doors.h"

namespace sim_test {

struct regs_in {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, es = 0, edi = 0;
};

// A software interrupt with the flags returned; the block afterwards.
inline ldr::bios_call_regs bios_int(std::uint32_t interrupt, regs_in in,
                                    std::uint32_t control = ldr::BIOS_CALL_INT_FLAGS) {
    ldr::bios_call_regs regs = ldr::bios_interrupt(interrupt, in.eax, control);
    regs.ebx = in.ebx;
    regs.ecx = in.ecx;
    regs.edx = in.edx;
    regs.es = in.es;
    regs.edi = in.edi;
    ldr::firmware_call(regs);
    return regs;
}

inline bool carry(const ldr::bios_call_regs &r) {
    return r.eflags & ldr::EFLAGS_CARRY;
}

// The low memory area as a firmware buffer: segment and offset.
inline std::uint32_t low_segment() {
    return ldr::real_segment(ldr::phys_of(ldr::low_memory_area()));
}
inline std::uint32_t low_offset() {
    return ldr::real_offset(ldr::phys_of(ldr::low_memory_area()));
}
inline std::uint8_t *low_bytes() {
    return static_cast<std::uint8_t *>(ldr::low_memory_area());
}

} // namespace sim_test
