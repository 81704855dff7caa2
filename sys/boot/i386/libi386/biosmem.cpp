// The memory-size probe: the E820 map walked for the sizes and the largest region above 1 MB,
// with the older BIOS services as fallbacks.
#include "sys/boot/i386/libi386/biosmem.h"

#include "lib/libstand/byteorder.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/low_memory.h"

namespace ldr {

namespace {

// Fills a local memory_sizes and copies it to bios_memory once complete. walk_map goes first, and
// an older BIOS call is made only for a size the map left at 0. The ceilings and the fallback heap
// are derived last, because they depend on the final extended size. Entries come through
// smap_call, which the memory-map collector shares.
constexpr std::uint64_t ONE_MB = 0x100000;
constexpr std::uint64_t FOUR_GB = 0x100000000;
constexpr std::uint64_t MIN_BASE_MEMORY = 0x80000;
// Conventional memory ends where video memory and the BIOS area begin, whatever a map entry
// at 0 claims: base memory bounds the heap when there is no high heap.
constexpr std::uint64_t MAX_BASE_MEMORY = 0xA0000;
// Both the least size accepted for a heap region from the map and the size carved out when there
// is none.
constexpr std::uint32_t HIGH_HEAP_SIZE = 0x300000;
// Extended memory must leave the ceiling (1 MB past it) a 32-bit address.
constexpr std::uint64_t MAX_EXTENDED = 0xFFFFFFFF - ONE_MB;

constinit void *smap_entry_buffer = nullptr;

std::uint32_t extended_of(std::uint64_t bytes) {
    return static_cast<std::uint32_t>(bytes < MAX_EXTENDED ? bytes : MAX_EXTENDED);
}

void walk_map(memory_sizes &sizes) {
    auto *entry = static_cast<std::uint8_t *>(smap_buffer());
    if (entry == nullptr)
        return;
    std::uint32_t continuation = 0;
    for (int n = 0; n < SMAP_MAX_ENTRIES; n++) {
        bios_call_regs answer;
        // A failed call ends the walk but keeps the sizes found so far.
        if (!smap_call(continuation, entry, SMAP_ENTRY_SIZE, answer))
            return;
        continuation = answer.ebx;
        std::uint64_t base = le64dec(entry);
        std::uint64_t length = le64dec(entry + 8);
        if (le32dec(entry + 16) == SMAP_TYPE_MEMORY) {
            // A shorter entry at 0 is ignored, which leaves base at 0 and brings in interrupt
            // 0x12.
            if (base == 0 && length >= MIN_BASE_MEMORY) {
                sizes.base =
                    static_cast<std::uint32_t>(length < MAX_BASE_MEMORY ? length : MAX_BASE_MEMORY);
            } else if (base == ONE_MB) {
                sizes.extended = extended_of(length);
            } else if (base > ONE_MB && base < FOUR_GB) {
                // Cuts the region off at 4 GB, so base and size fit 32 bits: base 0xC0000000 with
                // length 0x60000000 counts as 0x40000000.
                std::uint64_t size = length < FOUR_GB - base ? length : FOUR_GB - base;
                if (size > sizes.high_heap_size) {
                    sizes.high_heap_base = static_cast<std::uint32_t>(base);
                    sizes.high_heap_size = static_cast<std::uint32_t>(size);
                }
            }
        }
        // Tested after the entry is used, since 0 arrives together with the last one.
        if (continuation == 0)
            return;
    }
}

} // namespace

constinit memory_sizes bios_memory = {};

bool smap_call(std::uint32_t continuation, void *buffer, std::uint32_t size,
               bios_call_regs &answer) {
    std::uint32_t phys = phys_of(buffer);
    answer = bios_interrupt(0x15, 0xE820, BIOS_CALL_INT_FLAGS);
    answer.edx = SMAP_SIGNATURE;
    answer.ecx = size;
    answer.es = real_segment(phys);
    answer.edi = real_offset(phys);
    answer.ebx = continuation;
    firmware_call(answer);
    // Success needs the signature back in EAX as well as a clear carry.
    return (answer.eflags & EFLAGS_CARRY) == 0 && answer.eax == SMAP_SIGNATURE;
}

void *smap_buffer() {
    // Sized for the extended form, so the plain 20-byte walk fits as well.
    return low_memory_once(smap_entry_buffer, SMAP_EXTENDED_ENTRY_SIZE);
}

void probe_memory_size() {
    memory_sizes sizes = {};
    walk_map(sizes);

    if (sizes.base == 0) {
        bios_call_regs regs = bios_interrupt(0x12, 0);
        firmware_call(regs);
        sizes.base = (regs.eax & 0xFFFF) * 1024;
    }
    if (sizes.extended == 0) {
        bios_call_regs regs = bios_interrupt(0x15, 0xE801, BIOS_CALL_INT_FLAGS);
        firmware_call(regs);
        if ((regs.eflags & EFLAGS_CARRY) == 0) {
            // CX counts kilobytes and DX 64 KB blocks: 0x3C00 and 0x700 make 15360 + 114688 =
            // 130048 KB, or 127 MB. The sum is 64 bits wide because in bytes it can pass 4 GB
            // before extended_of caps it.
            std::uint64_t kb = (regs.ecx & 0xFFFF) + std::uint64_t{regs.edx & 0xFFFF} * 64;
            sizes.extended = extended_of(kb * 1024);
        }
    }
    if (sizes.extended == 0) {
        bios_call_regs regs = bios_interrupt(0x15, 0x8800);
        firmware_call(regs);
        sizes.extended = (regs.eax & 0xFFFF) * 1024;
    }

    sizes.ceiling = static_cast<std::uint32_t>(ONE_MB) + sizes.extended;
    sizes.copyin_ceiling = sizes.ceiling;
    // With no large enough region in the map, the heap takes the top 3 MB of extended memory: 127
    // MB extended puts the ceiling at 0x8000000 and the heap at 0x7D00000.
    if (sizes.extended >= HIGH_HEAP_SIZE && sizes.high_heap_size < HIGH_HEAP_SIZE) {
        sizes.high_heap_base = sizes.ceiling - HIGH_HEAP_SIZE;
        sizes.high_heap_size = HIGH_HEAP_SIZE;
    }
    bios_memory = sizes;
}

} // namespace ldr
