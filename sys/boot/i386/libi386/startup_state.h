// What start-up learnt from the earlier boot stage and where it put the heap, for the parts of
// the loader that need it later (the handoff, the heap report).
#pragma once

#include <cstdint>

#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

// Kind flags of the handed-over arguments: how the loader was started.
inline constexpr std::uint32_t KIND_CD = 0x1;
inline constexpr std::uint32_t KIND_PXE = 0x2;
inline constexpr std::uint32_t KIND_ZFS = 0x4;

// Size of the earlier stage's bootinfo record.
inline constexpr std::uint32_t BOOTINFO_SIZE = 136;

struct startup_state {
    handover_args *args;
    std::uint32_t boot_flags;
    std::uint32_t boot_device;
    std::uint8_t *bootinfo; // the handed-over record of BOOTINFO_SIZE bytes, or null
    void *heap_bottom;
    void *heap_top;
};

extern startup_state startup;

// Places the heap in the high heap region, or from the end of the image to the top of base
// memory when there is none, and keeps kernel reads below it (the copy-in ceiling).
void place_heap();

} // namespace ldr
