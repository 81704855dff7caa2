// How BIOS services are found: a table of handlers keyed by interrupt and function (the value of
// AH), and the register helpers the handlers share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

using bios_service = void (*)(ldr::bios_call_regs &regs);

inline constexpr int ANY_FUNCTION = -1;

struct bios_service_entry {
    std::uint8_t interrupt;
    int function; // AH, or ANY_FUNCTION for a handler that decodes the call itself
    bios_service handler;
};

// The table, in bios_services.cpp: the first entry that matches a call serves it.
extern const bios_service_entry bios_services[];
extern const std::size_t bios_services_count;

// A real-mode entry point reached by far calls (the PnP BIOS), registered by the device that
// lays out its structures; `segment_offset` as in bios_call_regs::target. It is handed the words
// the caller pushed for it. A new machine starts with none.
using far_service = void (*)(ldr::bios_call_regs &regs, const ldr::bios_stack_args &stack);
void register_far_entry(std::uint32_t segment_offset, far_service handler);
void forget_far_entries();

inline std::uint8_t reg_ah(const ldr::bios_call_regs &r) {
    return (r.eax >> 8) & 0xFF;
}
inline std::uint8_t reg_al(const ldr::bios_call_regs &r) {
    return r.eax & 0xFF;
}
inline std::uint8_t reg_bh(const ldr::bios_call_regs &r) {
    return (r.ebx >> 8) & 0xFF;
}
inline std::uint8_t reg_bl(const ldr::bios_call_regs &r) {
    return r.ebx & 0xFF;
}
inline std::uint8_t reg_ch(const ldr::bios_call_regs &r) {
    return (r.ecx >> 8) & 0xFF;
}
inline std::uint8_t reg_cl(const ldr::bios_call_regs &r) {
    return r.ecx & 0xFF;
}
inline std::uint8_t reg_dh(const ldr::bios_call_regs &r) {
    return (r.edx >> 8) & 0xFF;
}
inline std::uint8_t reg_dl(const ldr::bios_call_regs &r) {
    return r.edx & 0xFF;
}

// Replaces the low 16 bits of a 32-bit register, or one of its two low bytes.
inline void set_x(std::uint32_t &reg, std::uint32_t value) {
    reg = (reg & 0xFFFF0000) | (value & 0xFFFF);
}
inline void set_h(std::uint32_t &reg, std::uint32_t value) {
    reg = (reg & 0xFFFF00FF) | (value & 0xFF) << 8;
}
inline void set_l(std::uint32_t &reg, std::uint32_t value) {
    reg = (reg & 0xFFFFFF00) | (value & 0xFF);
}

inline void set_carry(ldr::bios_call_regs &r, bool on) {
    r.eflags = on ? r.eflags | ldr::EFLAGS_CARRY : r.eflags & ~ldr::EFLAGS_CARRY;
}
inline void set_zero(ldr::bios_call_regs &r, bool on) {
    r.eflags = on ? r.eflags | ldr::EFLAGS_ZERO : r.eflags & ~ldr::EFLAGS_ZERO;
}

// The answer of a BIOS to a function it does not have: carry set, AH = 0x86.
inline void unsupported(ldr::bios_call_regs &r) {
    set_h(r.eax, 0x86);
    set_carry(r, true);
}

} // namespace sim
