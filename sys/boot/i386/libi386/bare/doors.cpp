// The doors of the bare PC: a few instructions each, the firmware and the kernel reached through
// the boot monitor's software interrupts (0x31 firmware call, 0x30 exec and exit).
#include "sys/boot/i386/libi386/doors.h"

#include <cstddef>

#include "sys/boot/i386/libi386/bare/trampoline.h"
#include "sys/boot/i386/libi386/memory_layout.h"

extern "C" std::uint32_t load_base_value; // kept by the entry code
extern "C" char _end[];
extern "C" char amd64_trampoline_code[];
// The trampoline's data, which it reaches by its link address (trampoline.S).
extern "C" {
constinit ldr::amd64_trampoline_data trampoline_data = {};
}
static_assert(offsetof(ldr::amd64_trampoline_data, level4) == TRAMPOLINE_LEVEL4);
static_assert(offsetof(ldr::amd64_trampoline_data, gdt_pointer) == TRAMPOLINE_GDT_POINTER);
static_assert(offsetof(ldr::amd64_trampoline_data, entry_high) == TRAMPOLINE_ENTRY_HIGH);
static_assert(offsetof(ldr::amd64_trampoline_data, entry_low) == TRAMPOLINE_ENTRY_LOW);

namespace ldr {

namespace {

inline constexpr int EXEC_WORDS = 8;
inline constexpr std::uint32_t MONITOR_EXIT = 0;
inline constexpr std::uint32_t MONITOR_EXEC = 1;
inline constexpr std::uint32_t EFLAGS_ID = 0x200000;

// The whole image lies below 1 MB, so this area is reachable by the firmware.
alignas(16) std::uint8_t low_memory[LOW_MEMORY_SIZE];

} // namespace

// The monitor takes the block, then the stack words and their count.
void firmware_call(bios_call_regs &regs, const bios_stack_args &stack) {
    asm volatile("pushl %2\n\t"
                 "pushl %1\n\t"
                 "pushl %0\n\t"
                 "int $0x31\n\t"
                 "addl $12, %%esp"
                 :
                 : "r"(&regs), "r"(stack.words), "r"(stack.count)
                 : "memory", "cc");
}

// Loader addresses and physical addresses differ by the load base; below the load base the
// segment's 4 GB limit wraps, so the subtraction holds for all of memory.
std::uint32_t phys_of(const void *ptr) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr)) + load_base_value;
}
void *ptr_of_phys(std::uint32_t phys) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(phys - load_base_value));
}

void *low_memory_area() {
    return low_memory;
}
std::size_t low_memory_size() {
    return LOW_MEMORY_SIZE;
}
void *image_end() {
    return _end;
}

std::uint8_t port_read_byte(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}
void port_write_byte(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

bool cpu_id_flag_toggles() {
    std::uint32_t before;
    std::uint32_t after;
    asm volatile("pushfl\n\t"
                 "popl %0\n\t"
                 "movl %0, %1\n\t"
                 "xorl %2, %1\n\t"
                 "pushl %1\n\t"
                 "popfl\n\t"
                 "pushfl\n\t"
                 "popl %1\n\t"
                 "pushl %0\n\t"
                 "popfl"
                 : "=&r"(before), "=&r"(after)
                 : "i"(EFLAGS_ID)
                 : "cc");
    return ((before ^ after) & EFLAGS_ID) != 0;
}

void cpuid(std::uint32_t function, std::uint32_t out[4]) {
    asm volatile("cpuid"
                 : "=a"(out[0]), "=b"(out[1]), "=c"(out[2]), "=d"(out[3])
                 : "a"(function), "c"(0));
}

amd64_trampoline_data *amd64_trampoline() {
    return &trampoline_data;
}

std::uint32_t amd64_trampoline_entry() {
    return phys_of(amd64_trampoline_code);
}

// The monitor takes the entry and always eight words; unused ones are zero. A monitor without
// exec returns from the call.
void monitor_exec(std::uint32_t entry, const std::uint32_t *words, int count) {
    std::uint32_t frame[1 + EXEC_WORDS] = {entry};
    for (int i = 0; i < count && i < EXEC_WORDS; i++)
        frame[1 + i] = words[i];
    const std::uint32_t *from = frame;
    std::uint32_t length = sizeof frame;
    asm volatile("subl %3, %%esp\n\t"
                 "movl %%esp, %%edi\n\t"
                 "rep movsb\n\t"
                 "int $0x30\n\t"
                 "addl %3, %%esp"
                 : "+S"(from), "+c"(length)
                 : "a"(MONITOR_EXEC), "i"(sizeof frame)
                 : "edi", "memory");
}

void monitor_exit(int code) {
    asm volatile("pushl %0\n\t"
                 "int $0x30"
                 :
                 : "r"(code), "a"(MONITOR_EXIT)
                 : "memory");
    __builtin_trap();
}

} // namespace ldr
