// The start-up state, and where start-up puts the heap.
#include "sys/boot/i386/libi386/startup_state.h"

#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/biosmem.h"

namespace ldr {

// Chooses the heap's bounds from the BIOS memory figures, records them in the shared start-up
// state and passes them to set_heap.
constinit startup_state startup = {};

void place_heap() {
    if (bios_memory.high_heap_size != 0) {
        auto *bottom = static_cast<char *>(ptr_of_phys(bios_memory.high_heap_base));
        startup.heap_bottom = bottom;
        startup.heap_top = bottom + bios_memory.high_heap_size;
        // The ceiling is only ever lowered here, so a smaller limit already in force stays.
        if (bios_memory.high_heap_base < bios_memory.copyin_ceiling)
            bios_memory.copyin_ceiling = bios_memory.high_heap_base;
    } else {
        startup.heap_bottom = image_end();
        startup.heap_top = ptr_of_phys(bios_memory.base);
    }
    set_heap(startup.heap_bottom, startup.heap_top);
}

} // namespace ldr
