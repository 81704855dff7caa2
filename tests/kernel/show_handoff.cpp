/*
 * Gives the handoff decoder two callbacks, one that reads physical memory and one that prints to
 * the serial port, then turns its fault count into QEMU's exit code.
 */
#include "tests/kernel/show_handoff.h"

#include <cstring>

#include "tests/kernel/ports.h"

namespace test_kernel {

namespace {

constexpr std::uint64_t MAPPED = 1 << 30;
// QEMU exits with (code << 1) | 1, so 0x10 gives 0x21 and 0x11 gives 0x23.
constexpr std::uint8_t WELL_FORMED = 0x10;
constexpr std::uint8_t MALFORMED = 0x11;

bool read_physical(void *base, std::uint64_t address, void *buffer, std::size_t length) {
    // Testing the address first keeps MAPPED - address from wrapping, and no sum is formed that
    // could overflow.
    if (address >= MAPPED || length > MAPPED - address)
        return false;
    std::uintptr_t at =
        reinterpret_cast<std::uintptr_t>(base) + static_cast<std::uintptr_t>(address);
    std::memcpy(buffer, reinterpret_cast<const void *>(at), length);
    return true;
}

void write_serial(void *, const char *text, std::size_t length) {
    serial_write(text, length);
}

} // namespace

void show_handoff(const handoff::kernel_entry &entry, std::uintptr_t physical_base) {
    handoff::memory_reader memory{reinterpret_cast<void *>(physical_base), read_physical};
    handoff::text_writer out{nullptr, write_serial};
    int faults = handoff::decode_handoff(entry, memory, out, handoff::output_form::text);
    debug_exit(faults == 0 ? WELL_FORMED : MALFORMED);
}

} // namespace test_kernel
