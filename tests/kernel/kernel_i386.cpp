// The i386 test kernel: shows the eight words, bootinfo and everything they lead to through
// the handoff decoder, on the serial port, then ends QEMU.
#include <cstring>

#include "lib/libhandoff/handoff.h"
#include "tests/kernel/show_handoff.h"

namespace {

// Physical memory at KERNBASE + P, as the entry's segments lay it out (modulo 2^32).
constexpr std::uint32_t KERNBASE = 0xC0000000;

bool read_physical(void *, std::uint64_t address, void *buffer, std::size_t length) {
    if (address > 0xFFFFFFFF || length > 0x100000000 - address)
        return false;
    std::uint32_t at = static_cast<std::uint32_t>(address) + KERNBASE;
    std::memcpy(buffer, reinterpret_cast<const void *>(at), length);
    return true;
}

} // namespace

extern "C" char _start[];

// `words`: the eight words after the return slot.
extern "C" [[noreturn]] void kernel_entry_i386(const std::uint32_t *words) {
    handoff::kernel_entry k{};
    k.entry = reinterpret_cast<std::uint32_t>(_start) - KERNBASE;
    for (int i = 0; i < 8; i++)
        k.words[i] = words[i];
    test_kernel::show_handoff(k, read_physical);
}
