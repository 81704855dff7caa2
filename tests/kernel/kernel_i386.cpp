// The i386 test kernel: shows the eight words, bootinfo and everything they lead to through
// the handoff decoder, on the serial port, then ends QEMU.
#include "lib/libhandoff/handoff.h"
#include "tests/kernel/show_handoff.h"

namespace {

// Physical memory at KERNBASE + P, as the entry's segments lay it out.
constexpr std::uint32_t KERNBASE = 0xC0000000;

} // namespace

extern "C" char _start[];

// `words`: the eight words after the return slot.
extern "C" [[noreturn]] void kernel_entry_i386(const std::uint32_t *words) {
    handoff::kernel_entry k{};
    k.entry = reinterpret_cast<std::uint32_t>(_start) - KERNBASE;
    for (int i = 0; i < 8; i++)
        k.words[i] = words[i];
    test_kernel::show_handoff(k, KERNBASE);
}
