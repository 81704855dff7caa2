// Reading the fields of a disklabel copy.
#include "sys/boot/common/part_disklabel.h"

#include "lib/libstand/byteorder.h"

namespace ldr {

namespace {
constexpr std::uint32_t DISKLABEL_MAGIC = 0x82564557;
constexpr std::size_t LABEL_MAGIC = 0;
constexpr std::size_t LABEL_DISK_TYPE = 4;
constexpr std::size_t LABEL_PARTITION_COUNT = 138;
constexpr std::size_t LABEL_PARTITIONS = 148;
constexpr std::size_t PARTITION_SIZE = 16;
// The entries end exactly where the copy does: 148 + 8 * 16 = 276. Changing one of these constants
// alone stops the build.
static_assert(LABEL_PARTITIONS + DISKLABEL_PARTITIONS_MAX * PARTITION_SIZE == DISKLABEL_COPY_SIZE);
} // namespace

bool disklabel_magic_ok(const std::uint8_t *label) {
    return le32dec(label + LABEL_MAGIC) == DISKLABEL_MAGIC;
}

std::uint16_t disklabel_disk_type(const std::uint8_t *label) {
    return le16dec(label + LABEL_DISK_TYPE);
}

std::uint16_t disklabel_partition_count(const std::uint8_t *label) {
    return le16dec(label + LABEL_PARTITION_COUNT);
}

disklabel_partition disklabel_entry(const std::uint8_t *label, int i) {
    if (i < 0 || i >= DISKLABEL_PARTITIONS_MAX)
        return {0, 0, FS_UNUSED};
    // Entry 2 starts at 148 + 2 * 16 = 180: its size is read from 180, its offset from 184 and its
    // type byte from 192, skipping the four bytes between.
    const std::uint8_t *p = label + LABEL_PARTITIONS + i * PARTITION_SIZE;
    return {le32dec(p), le32dec(p + 4), p[12]};
}

} // namespace ldr
