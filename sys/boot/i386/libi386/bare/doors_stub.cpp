// Minimal doors for the freestanding link check; the boot monitor's real doors replace them.
#include "sys/boot/i386/libi386/doors.h"

// Lets the freestanding image link without touching the machine: port reads give 0xFF, CPUID gives
// zeros, there is no low memory, and the two monitor calls spin forever.
extern "C" std::uint32_t load_base_value;
extern "C" char _end[];

namespace ldr {

bios_call_regs bios_regs;

void firmware_call() {}
std::uint32_t phys_of(const void *ptr) {
    // Unsigned 32-bit wrap makes ptr_of_phys the exact inverse: with a base of 0x10000, address
    // 0x200 becomes 0x10200 and back.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr)) + load_base_value;
}
void *ptr_of_phys(std::uint32_t phys) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(phys - load_base_value));
}
void *low_memory_area() { return nullptr; }
std::size_t low_memory_size() { return 0; }
void *image_end() { return _end; }
std::uint8_t port_read_byte(std::uint16_t) { return 0xFF; }
void port_write_byte(std::uint16_t, std::uint8_t) {}
bool cpu_id_flag_toggles() { return false; }
void cpuid(std::uint32_t, std::uint32_t out[4]) { out[0] = out[1] = out[2] = out[3] = 0; }
void monitor_exec(std::uint32_t, const std::uint32_t *, int) {
    for (;;) {
    }
}
void monitor_exit(int) {
    for (;;) {
    }
}

} // namespace ldr
