// The GUID partition table: the protective MBR test, the header and entry array, the automatic
// choice of a partition and the type line of the listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/common/part.h"

namespace ldr {

// A GUID in its usual textual order: the first three fields are stored little-endian on disk.
struct gpt_guid {
    std::uint32_t time_low;
    std::uint16_t time_mid;
    std::uint16_t time_high;
    std::uint8_t node[8];
};

// One used entry of the array.
struct gpt_entry_info {
    std::uint32_t index; // 1-based position in the entry array
    gpt_guid type;
    std::uint64_t first;
    std::uint64_t last; // inclusive
};

struct gpt_table {
    std::uint32_t count;
    gpt_entry_info *entries; // heap-allocated, count entries
};

// Reads the GPT of a disk whose sector 0 is a protective MBR. 0 with a fresh array in `table`
// (release with gpt_release), or non-zero when the disk has no usable GPT. `buffer` is a
// scratch sector.
[[nodiscard]] int gpt_read(const sector_source &source, std::uint8_t *buffer, gpt_table &table);
void gpt_release(gpt_table &table);

// The index into table.entries of the partition an automatic choice takes, or -1.
[[nodiscard]] int gpt_choose_partition(const gpt_table &table);

// Formats the listing line of a partition with name and detail inserted.
void gpt_type_line(char *line, std::size_t size, const gpt_guid &type, const char *name,
                   const char *detail);

} // namespace ldr
