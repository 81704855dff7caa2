// The memory-size probe: base and extended memory, the high heap and the ceilings of kernel
// memory, asked of the BIOS before the heap exists.
#pragma once

#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

struct memory_sizes {
    std::uint32_t base;     // conventional memory at address 0, in bytes
    std::uint32_t extended; // memory from 1 MB, in bytes
    std::uint32_t high_heap_base;
    std::uint32_t high_heap_size; // 0 when there is no high heap
    std::uint32_t ceiling;        // first physical address past extended memory
    std::uint32_t copyin_ceiling; // start-up may lower it below the heap
};

extern memory_sizes bios_memory;

void probe_memory_size();

// One E820 address-map entry, and the extended form with its attribute word.
inline constexpr std::uint32_t SMAP_ENTRY_SIZE = 20;
inline constexpr std::uint32_t SMAP_EXTENDED_ENTRY_SIZE = 24;
inline constexpr std::uint32_t SMAP_SIGNATURE = 0x534D4150; // "SMAP"
inline constexpr std::uint32_t SMAP_TYPE_MEMORY = 1;
// A walk stops after this many entries, so a firmware whose continuation never ends cannot
// hold the loader.
inline constexpr int SMAP_MAX_ENTRIES = 1024;

// One call of interrupt 0x15 function 0xE820 into `buffer` (below 1 MB) of `size` bytes;
// the firmware's answer is left in `answer`. True when the call returned an entry.
[[nodiscard]] bool smap_call(std::uint32_t continuation, void *buffer, std::uint32_t size,
                             bios_call_regs &answer);

// The buffer both walks use, below 1 MB; null when the low-memory area is used up.
void *smap_buffer();

} // namespace ldr
