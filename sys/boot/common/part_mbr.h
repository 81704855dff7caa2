// The MBR slice table: the four primary entries of sector 0, the logical slices of extended
// slices, the automatic choice of a slice and the type line of the listing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/common/part.h"

namespace ldr {

inline constexpr int MBR_PRIMARY_SLICES = 4;
inline constexpr int MBR_SLICES_MAX = 32;
inline constexpr std::uint8_t MBR_TYPE_EMPTY = 0x00;
inline constexpr std::uint8_t MBR_TYPE_EXTENDED = 0x05;
inline constexpr std::uint8_t MBR_TYPE_GPT = 0xEE;
inline constexpr std::uint8_t MBR_TYPE_SYSTEM = 0xA5; // holds a disklabel
inline constexpr std::uint8_t MBR_STATUS_ACTIVE = 0x80;

struct mbr_slice {
    std::uint8_t status;
    std::uint8_t type;
    std::uint32_t start; // absolute sector
    std::uint32_t size;  // sectors
};

struct mbr_table {
    int count;
    mbr_slice slices[MBR_SLICES_MAX];
};

// Whether a sector carries the 0x55 0xAA signature of a boot record.
[[nodiscard]] bool mbr_signature_ok(const std::uint8_t *sector);

// Primary entry i (0..3) of a boot record, start as stored.
[[nodiscard]] mbr_slice mbr_entry(const std::uint8_t *sector, int i);

// Fills the table from the signed sector 0 in `sector`: the four primary entries, then, for
// each primary extended slice in order, its logical slices and links (at most MBR_SLICES_MAX
// in all). The scan reuses `sector` as its buffer.
void mbr_read_table(const sector_source &source, std::uint8_t *sector, mbr_table &table);

// Whether the table is the placeholder written on a disk given over whole to a disklabel.
[[nodiscard]] bool mbr_is_placeholder(const mbr_table &table);

// The index of the slice an automatic choice takes, or -1 when none qualifies.
[[nodiscard]] int mbr_choose_slice(const mbr_table &table);

// Formats the listing line of a slice (name and detail inserted), or returns false for the
// types that are not listed (empty, extended) and for the system type, whose label is
// listed instead.
bool mbr_type_line(char *line, std::size_t size, const mbr_slice &slice, const char *name,
                   const char *detail);

} // namespace ldr
