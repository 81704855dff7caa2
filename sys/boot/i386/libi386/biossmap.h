// The BIOS address map (SMAP) as the firmware reported it, kept for `smap` and the kernel.
#pragma once

#include <cstdint>

#include "sys/boot/common/bootstrap.h"

namespace ldr {

struct smap_map {
    int count;
    std::uint8_t *entries; // count entries of SMAP_ENTRY_SIZE bytes, or null
    std::uint32_t
        *attributes; // count attribute words (bits 0 and 1), only when every entry had one
};

extern smap_map bios_smap;

// Collects the map once the heap works; the arrays are never freed.
void collect_memory_map();

struct loaded_file;

// Adds the map to the kernel's metadata (MD_SMAP, then MD_SMAP_XATTR when every entry had an
// attribute word), when there is a map.
void add_smap_metadata(loaded_file *kernel);

extern const command_entry command_smap;

} // namespace ldr
