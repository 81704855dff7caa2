// The doors between the loader and the machine. Everything the loader needs of the PC crosses
// one of these; the bare target implements them with a few instructions and the boot monitor,
// the hosted target with the simulated PC behind them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/i386/libi386/memory_layout.h"

namespace ldr {

// The register block of every firmware call, in the monitor's order.
struct bios_call_regs {
    std::uint32_t control;
    std::uint32_t target; // interrupt number, or segment:offset of a far call
    std::uint32_t es;
    std::uint32_t ds;
    std::uint32_t fs;
    std::uint32_t gs;
    std::uint32_t eax;
    std::uint32_t ecx;
    std::uint32_t edx;
    std::uint32_t ebx;
    std::uint32_t eflags;
    std::uint32_t ebp;
    std::uint32_t esi;
    std::uint32_t edi;
};
static_assert(sizeof(bios_call_regs) == 14 * 4);

inline constexpr std::uint32_t BIOS_CALL_INT = 0;
inline constexpr std::uint32_t BIOS_CALL_INT_FLAGS = 0x40000;
inline constexpr std::uint32_t BIOS_CALL_FAR = 0x30000;
inline constexpr std::uint32_t BIOS_CALL_FAR_FLAGS = 0x70000;

inline constexpr std::uint32_t EFLAGS_CARRY = 0x1;
inline constexpr std::uint32_t EFLAGS_ZERO = 0x40;
// Interrupts on and the bit that always reads as one: the flags every call starts with.
inline constexpr std::uint32_t BIOS_CALL_EFLAGS = 0x202;

// A cleared block for software interrupt `interrupt` with `eax`: every other register 0, so
// nothing of an earlier call reaches the firmware. The caller fills what its service takes.
constexpr bios_call_regs bios_interrupt(std::uint32_t interrupt, std::uint32_t eax,
                                        std::uint32_t control = BIOS_CALL_INT) {
    bios_call_regs regs{};
    regs.control = control;
    regs.target = interrupt;
    regs.eax = eax;
    regs.eflags = BIOS_CALL_EFLAGS;
    return regs;
}

// Arguments a far call takes on the firmware's stack (the PnP BIOS's entry point), as a 16-bit
// caller pushes them: the callee finds words[0] just above its return address. A far pointer
// is two words, offset then segment.
inline constexpr std::size_t BIOS_STACK_WORDS = FIRMWARE_STACK_WORDS;
struct bios_stack_args {
    std::uint16_t words[BIOS_STACK_WORDS];
    std::size_t count;
};

// Makes the call `regs` describes, with `stack` pushed before it and popped after it;
// afterwards `regs` holds what the firmware left.
void firmware_call(bios_call_regs &regs, const bios_stack_args &stack);
inline void firmware_call(bios_call_regs &regs) {
    firmware_call(regs, bios_stack_args{});
}

// Physical memory. A loader pointer that has no physical address (hosted: outside the
// simulated memory) converts to NO_PHYS_ADDRESS.
inline constexpr std::uint32_t NO_PHYS_ADDRESS = 0xFFFFFFFF;
std::uint32_t phys_of(const void *ptr);
void *ptr_of_phys(std::uint32_t phys);

// Real-mode segment and offset of a buffer below 1 MB, as firmware calls take them.
inline std::uint32_t real_segment(std::uint32_t phys) {
    return (phys >> 4) & 0xFFFF;
}
inline std::uint32_t real_offset(std::uint32_t phys) {
    return phys & 0xF;
}

// The area below 1 MB, inside the image, that firmware buffers are carved from.
void *low_memory_area();
std::size_t low_memory_size();

// The first loader address past the image (and its stack and low-memory area).
void *image_end();

// Port I/O.
std::uint8_t port_read_byte(std::uint16_t port);
void port_write_byte(std::uint16_t port, std::uint8_t value);

// Processor facts: whether the flags register's identification bit (0x200000) can be toggled,
// and the CPUID instruction (out: eax, ebx, ecx, edx).
bool cpu_id_flag_toggles();
void cpuid(std::uint32_t function, std::uint32_t out[4]);

// What the amd64 trampoline works with, in loader data with a physical address: the three page
// tables, the descriptor table with its 10-byte pointer, and the kernel's 64-bit entry address
// as two words (high half first). The trampoline itself is entered by exec, with paging off, at
// amd64_trampoline_entry(), and switches to long mode with them.
inline constexpr int PAGE_TABLE_ENTRIES = 512;
struct alignas(4096) amd64_trampoline_data {
    std::uint64_t level4[PAGE_TABLE_ENTRIES];
    std::uint64_t level3[PAGE_TABLE_ENTRIES];
    std::uint64_t level2[PAGE_TABLE_ENTRIES];
    std::uint64_t gdt[3];
    std::uint8_t gdt_pointer[10];
    std::uint32_t entry_high;
    std::uint32_t entry_low;
};
amd64_trampoline_data *amd64_trampoline();
std::uint32_t amd64_trampoline_entry();

// Monitor services. exec enters physical `entry` with flat segments and `count` (at most eight)
// words on the stack, first word nearest the return address, and comes back only when the
// monitor would not; exit restarts the machine.
void monitor_exec(std::uint32_t entry, const std::uint32_t *words, int count);
[[noreturn]] void monitor_exit(int code);

// The handed-over argument block of the earlier boot stage.
struct handover_args {
    std::uint32_t boot_flags;
    std::uint32_t boot_device;
    std::uint32_t kind_flags;
    std::uint32_t pxe_info_or_pool_guid_low;
    std::uint32_t pool_guid_high;
    std::uint32_t bootinfo_address;
};
static_assert(sizeof(handover_args) == 6 * 4);

// The loader's main sequence; the platform's entry code calls it and never sees it return.
[[noreturn]] void main_sequence(handover_args *args);
// Its start-up, everything before the interpreter loop: memory, heap, consoles, drives and the
// variables. A fuzzing harness runs it for each input on a fresh machine.
void start_up(handover_args *args);

} // namespace ldr
