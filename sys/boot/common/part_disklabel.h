// The disklabel inside a slice of the system's own type (or at the start of a disk): the copy
// the disk driver keeps of it and the partition entries read from that copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

// The label lies at the start of the sector after the region's first; the copy holds the
// header and the first eight partition entries.
inline constexpr std::uint64_t DISKLABEL_SECTOR = 1;
inline constexpr std::size_t DISKLABEL_COPY_SIZE = 276;
inline constexpr int DISKLABEL_PARTITIONS_MAX = 8;
inline constexpr int DISKLABEL_RAW_PARTITION = 2; // `c`, the whole slice
inline constexpr std::uint16_t DISKLABEL_TYPE_SCSI = 4;

inline constexpr std::uint8_t FS_UNUSED = 0;
inline constexpr std::uint8_t FS_SWAP = 1;
inline constexpr std::uint8_t FS_UFS = 7;
inline constexpr std::uint8_t FS_VINUM = 14;

struct disklabel_partition {
    std::uint32_t size;
    std::uint32_t offset; // absolute sector
    std::uint8_t fstype;
};

[[nodiscard]] bool disklabel_magic_ok(const std::uint8_t *label);
[[nodiscard]] std::uint16_t disklabel_disk_type(const std::uint8_t *label);
// The label's own partition count; entries past DISKLABEL_PARTITIONS_MAX are not in the copy.
[[nodiscard]] std::uint16_t disklabel_partition_count(const std::uint8_t *label);
// Entry i of the copy; an empty entry for an index outside it.
[[nodiscard]] disklabel_partition disklabel_entry(const std::uint8_t *label, int i);

} // namespace ldr
