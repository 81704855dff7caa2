// Reading MBR slice tables and extended boot records, choosing a slice, naming slice types.
#include "sys/boot/common/part_mbr.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"

namespace ldr {

namespace {

constexpr std::size_t MBR_ENTRIES_OFFSET = 446;
constexpr std::size_t MBR_ENTRY_SIZE = 16;
constexpr std::size_t MBR_SIGNATURE_OFFSET = 510;
constexpr std::uint32_t PLACEHOLDER_SIZE = 50000;

// A known slice type: its listing format (null: not listed) and its preference when the slice
// is inactive and active (lower wins).
struct slice_type {
    std::uint8_t type;
    const char *format;
    std::uint8_t inactive;
    std::uint8_t active;
};

constexpr slice_type SLICE_TYPES[] = {
    {MBR_TYPE_EMPTY, nullptr, 7, 7}, {0x01, "%s: FAT-12%s\n", 6, 5},
    {0x04, "%s: FAT-16%s\n", 6, 5},  {MBR_TYPE_EXTENDED, nullptr, 7, 7},
    {0x06, "%s: FAT-16%s\n", 6, 5},  {0x07, "%s: NTFS/HPFS%s\n", 7, 7},
    {0x0B, "%s: FAT-32%s\n", 6, 5},  {0x0C, "%s: FAT-32%s\n", 6, 5},
    {0x0E, "%s: FAT-16%s\n", 6, 5},  {0x82, "%s: Linux swap%s\n", 7, 7},
    {0x83, "%s: ext2fs%s\n", 4, 3},  {MBR_TYPE_SYSTEM, nullptr, 2, 1},
};

const slice_type *find_type(std::uint8_t type) {
    for (const slice_type &t : SLICE_TYPES)
        if (t.type == type)
            return &t;
    return nullptr;
}

int preference(const mbr_slice &s) {
    const slice_type *t = find_type(s.type);
    if (t == nullptr)
        return PREFERENCE_NONE;
    return (s.status & MBR_STATUS_ACTIVE) != 0 ? t->active : t->inactive;
}

// Appends the entries of the boot record at `slice` (an extended slice or a link to the next
// record) and scans each appended entry in turn. Logical slices start relative to the record
// that holds them; links to further records relative to the primary extended slice at
// `extended_start`. The table's bound ends every chain, looping ones included.
void scan_extended(const sector_source &source, mbr_table &table, const mbr_slice &slice,
                   std::uint32_t extended_start, std::uint8_t *buffer) {
    if (slice.size == 0 || slice.type != MBR_TYPE_EXTENDED)
        return;
    if (source.read(source.context, slice.start, 1, buffer) != 0 || !mbr_signature_ok(buffer))
        return;
    int first = table.count;
    for (int i = 0; i < MBR_PRIMARY_SLICES; i++) {
        mbr_slice e = mbr_entry(buffer, i);
        if (e.size == 0)
            continue;
        if (table.count == MBR_SLICES_MAX)
            break;
        e.start += e.type == MBR_TYPE_EXTENDED ? extended_start : slice.start;
        table.slices[table.count++] = e;
    }
    int last = table.count;
    for (int k = first; k < last; k++)
        scan_extended(source, table, table.slices[k], extended_start, buffer);
}

} // namespace

bool mbr_signature_ok(const std::uint8_t *sector) {
    return sector[MBR_SIGNATURE_OFFSET] == 0x55 && sector[MBR_SIGNATURE_OFFSET + 1] == 0xAA;
}

mbr_slice mbr_entry(const std::uint8_t *sector, int i) {
    const std::uint8_t *e = sector + MBR_ENTRIES_OFFSET + i * MBR_ENTRY_SIZE;
    return {e[0], e[4], le32dec(e + 8), le32dec(e + 12)};
}

void mbr_read_table(const sector_source &source, std::uint8_t *sector, mbr_table &table) {
    table.count = MBR_PRIMARY_SLICES;
    for (int i = 0; i < MBR_PRIMARY_SLICES; i++)
        table.slices[i] = mbr_entry(sector, i);
    for (int k = 0; k < MBR_PRIMARY_SLICES; k++)
        scan_extended(source, table, table.slices[k], table.slices[k].start, sector);
}

bool mbr_is_placeholder(const mbr_table &table) {
    const mbr_slice &s = table.slices[3];
    return table.count >= MBR_PRIMARY_SLICES && s.type == MBR_TYPE_SYSTEM && s.start == 0 &&
           s.size == PLACEHOLDER_SIZE;
}

int mbr_choose_slice(const mbr_table &table) {
    int best = -1;
    int best_preference = PREFERENCE_NONE;
    for (int i = 0; i < table.count; i++) {
        int p = preference(table.slices[i]);
        if (p < best_preference) {
            best = i;
            best_preference = p;
        }
    }
    return best;
}

bool mbr_type_line(char *line, std::size_t size, const mbr_slice &slice, const char *name,
                   const char *detail) {
    const slice_type *t = find_type(slice.type);
    if (t == nullptr) {
        snprintf(line, size, "%s: Unknown fs: 0x%x %s\n", name, slice.type, detail);
        return true;
    }
    if (t->format == nullptr)
        return false;
    snprintf(line, size, t->format, name, detail);
    return true;
}

} // namespace ldr
