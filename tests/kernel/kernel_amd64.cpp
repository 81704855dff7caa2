// The amd64 test kernel: shows the two words, the page tables and descriptor table it runs on
// and everything the words lead to through the handoff decoder, on the serial port, then ends
// QEMU. That it runs at all proves the trampoline and the switch to long mode.
#include "lib/libhandoff/handoff.h"
#include "tests/kernel/show_handoff.h"

namespace {

// The loader's tables map the first 1 GB of physical memory in every 1 GB slot of the address
// space, so also at KERNBASE, below the kernel.
constexpr std::uint64_t KERNBASE = 0xFFFFFFFF80000000;

struct [[gnu::packed]] descriptor_table_register {
    std::uint16_t limit;
    std::uint64_t base;
};

} // namespace

extern "C" char _start[];

extern "C" [[noreturn]] void kernel_entry_amd64(std::uint32_t stream, std::uint32_t kernel_end) {
    handoff::kernel_entry k{};
    k.amd64 = true;
    k.entry = reinterpret_cast<std::uint64_t>(_start);
    k.words[0] = stream;
    k.words[1] = kernel_end;
    std::uint64_t cr3;
    asm volatile("mov %%cr3, %0" : "=r"(cr3));
    k.level4_table = cr3 & 0x000FFFFFFFFFF000;
    descriptor_table_register gdt;
    asm volatile("sgdt %0" : "=m"(gdt));
    k.gdt_base = gdt.base;
    k.gdt_limit = gdt.limit;
    test_kernel::show_handoff(k, KERNBASE);
}
