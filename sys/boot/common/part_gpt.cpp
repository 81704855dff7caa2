// Reading a GUID partition table behind its protective MBR, choosing a partition, naming types.
#include "sys/boot/common/part_gpt.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/part_mbr.h"

namespace ldr {

namespace {

constexpr std::uint64_t GPT_HEADER_LBA = 1;
constexpr std::uint32_t GPT_REVISION_1 = 0x00010000;
constexpr std::uint32_t GPT_ENTRY_SIZE_MIN = 128;
// An array larger than this (1 MB) is taken for a damaged header: no real table comes near,
// and a bogus count must not keep the loader reading a large disk for hours.
constexpr std::uint64_t GPT_ARRAY_SECTORS_MAX = 2048;
// The array is read this many sectors a request: the common table of 128 entries in one, where
// a sector a request cost every open of a disk some 60 firmware calls.
constexpr std::uint64_t GPT_READ_SECTORS = 32;

// Header fields.
constexpr std::size_t HDR_REVISION = 8;
constexpr std::size_t HDR_MY_LBA = 24;
constexpr std::size_t HDR_ENTRIES_LBA = 72;
constexpr std::size_t HDR_ENTRY_COUNT = 80;
constexpr std::size_t HDR_ENTRY_SIZE = 84;
// Entry fields.
constexpr std::size_t ENT_TYPE = 0;
constexpr std::size_t ENT_FIRST = 32;
constexpr std::size_t ENT_LAST = 40;

struct partition_type {
    gpt_guid guid;
    const char *format;
    int preference;
};

constexpr partition_type PARTITION_TYPES[] = {
    {{0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}},
     "%s: EFI         %s\n",
     7},
    {{0xebd0a0a2, 0xb9e5, 0x4433, {0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7}},
     "%s: FAT/NTFS    %s\n",
     6},
    {{0x83bd6b9d, 0x7f41, 0x11dc, {0xbe, 0x0b, 0x00, 0x15, 0x60, 0xb8, 0x4f, 0x0f}},
     "%s: Brantix boot%s\n",
     7},
    {{0x516e7cb6, 0x6ecf, 0x11d6, {0x8f, 0xf8, 0x00, 0x02, 0x2d, 0x09, 0x71, 0x2b}},
     "%s: Brantix UFS %s\n",
     2},
    {{0x516e7cba, 0x6ecf, 0x11d6, {0x8f, 0xf8, 0x00, 0x02, 0x2d, 0x09, 0x71, 0x2b}},
     "%s: Brantix ZFS %s\n",
     2},
    {{0x516e7cb5, 0x6ecf, 0x11d6, {0x8f, 0xf8, 0x00, 0x02, 0x2d, 0x09, 0x71, 0x2b}},
     "%s: Brantix swap%s\n",
     7},
};

bool same_guid(const gpt_guid &a, const gpt_guid &b) {
    return a.time_low == b.time_low && a.time_mid == b.time_mid && a.time_high == b.time_high &&
           memcmp(a.node, b.node, sizeof a.node) == 0;
}

const partition_type *find_type(const gpt_guid &guid) {
    for (const partition_type &t : PARTITION_TYPES)
        if (same_guid(t.guid, guid))
            return &t;
    return nullptr;
}

gpt_guid decode_guid(const std::uint8_t *p) {
    gpt_guid g{le32dec(p), le16dec(p + 4), le16dec(p + 6), {}};
    memcpy(g.node, p + 8, sizeof g.node);
    return g;
}

// A protective MBR: signed, exactly one 0xEE entry, and no other used entry before it.
bool protective_mbr(const std::uint8_t *sector) {
    if (!mbr_signature_ok(sector))
        return false;
    int protective = 0;
    for (int i = 0; i < MBR_PRIMARY_SLICES; i++) {
        std::uint8_t type = mbr_entry(sector, i).type;
        if (type == MBR_TYPE_GPT)
            protective++;
        else if (type != MBR_TYPE_EMPTY && protective == 0)
            return false;
    }
    return protective == 1;
}

// Where the entry array lies, from a header that passed its checks.
struct entry_array {
    std::uint64_t first_lba;
    std::uint64_t sectors;
    std::uint32_t entry_size;
    std::uint32_t per_sector;
};

bool read_header(const sector_source &source, std::uint8_t *buffer, entry_array &array) {
    if (source.read(source.context, GPT_HEADER_LBA, 1, buffer) != 0 ||
        memcmp(buffer, "EFI PART", 8) != 0 || le32dec(buffer + HDR_REVISION) < GPT_REVISION_1 ||
        le64dec(buffer + HDR_MY_LBA) != GPT_HEADER_LBA)
        return false;
    array.entry_size = le32dec(buffer + HDR_ENTRY_SIZE);
    if (array.entry_size < GPT_ENTRY_SIZE_MIN || SECTOR_SIZE % array.entry_size != 0)
        return false;
    array.per_sector = SECTOR_SIZE / array.entry_size;
    // A trailing partial sector of entries is not read.
    array.sectors = le32dec(buffer + HDR_ENTRY_COUNT) / array.per_sector;
    array.first_lba = le64dec(buffer + HDR_ENTRIES_LBA);
    return array.sectors <= GPT_ARRAY_SECTORS_MAX;
}

bool entry_used(const std::uint8_t *e) {
    static constexpr std::uint8_t ZERO_GUID[16] = {};
    std::uint64_t first = le64dec(e + ENT_FIRST);
    return memcmp(e + ENT_TYPE, ZERO_GUID, sizeof ZERO_GUID) != 0 && first != 0 &&
           first <= le64dec(e + ENT_LAST);
}

// Walks the array through `buffer` (GPT_READ_SECTORS long): counts the used entries, and stores
// them when `out` is given (at most `capacity`). False when a sector cannot be read.
bool walk_entries(const sector_source &source, const entry_array &array, std::uint8_t *buffer,
                  std::uint32_t &used, gpt_entry_info *out, std::uint32_t capacity) {
    used = 0;
    for (std::uint64_t s = 0; s < array.sectors; s++) {
        std::uint64_t in_buffer = s % GPT_READ_SECTORS;
        std::uint64_t count =
            array.sectors - s < GPT_READ_SECTORS ? array.sectors - s : GPT_READ_SECTORS;
        if (in_buffer == 0 &&
            source.read(source.context, array.first_lba + s, static_cast<int>(count), buffer) != 0)
            return false;
        for (std::uint32_t i = 0; i < array.per_sector; i++) {
            const std::uint8_t *e = buffer + in_buffer * SECTOR_SIZE + i * array.entry_size;
            if (!entry_used(e))
                continue;
            if (out != nullptr && used < capacity)
                out[used] = {static_cast<std::uint32_t>(s * array.per_sector + i + 1),
                             decode_guid(e + ENT_TYPE), le64dec(e + ENT_FIRST),
                             le64dec(e + ENT_LAST)};
            used++;
        }
    }
    return true;
}

} // namespace

int gpt_read(const sector_source &source, std::uint8_t *buffer, gpt_table &table) {
    table = {0, nullptr};
    entry_array array;
    if (source.read(source.context, 0, 1, buffer) != 0 || !protective_mbr(buffer) ||
        !read_header(source, buffer, array))
        return ERR_INVAL;
    auto *sectors = static_cast<std::uint8_t *>(malloc(GPT_READ_SECTORS * SECTOR_SIZE));
    if (sectors == nullptr)
        return ERR_NOMEM;
    std::uint32_t used = 0;
    if (!walk_entries(source, array, sectors, used, nullptr, 0)) {
        free(sectors);
        return ERR_INVAL;
    }
    // Room for at least one entry, so that an empty table still owns an array.
    gpt_entry_info *entries =
        static_cast<gpt_entry_info *>(malloc((used > 0 ? used : 1) * sizeof(gpt_entry_info)));
    std::uint32_t filled = 0;
    int error = 0;
    if (entries == nullptr)
        error = ERR_NOMEM;
    else if (!walk_entries(source, array, sectors, filled, entries, used) || filled != used)
        error = ERR_IO;
    free(sectors);
    if (error != 0) {
        free(entries);
        return error;
    }
    table = {used, entries};
    return 0;
}

void gpt_release(gpt_table &table) {
    free(table.entries);
    table = {0, nullptr};
}

int gpt_choose_partition(const gpt_table &table) {
    int best = -1;
    int best_preference = PREFERENCE_NONE;
    for (std::uint32_t i = 0; i < table.count; i++) {
        const partition_type *t = find_type(table.entries[i].type);
        int p = t == nullptr ? PREFERENCE_NONE : t->preference;
        if (p < best_preference) {
            best = static_cast<int>(i);
            best_preference = p;
        }
    }
    return best;
}

void gpt_type_line(char *line, std::size_t size, const gpt_guid &type, const char *name,
                   const char *detail) {
    if (const partition_type *t = find_type(type)) {
        snprintf(line, size, t->format, name, detail);
        return;
    }
    snprintf(line, size, "%s: %08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s\n", name,
             type.time_low, type.time_mid, type.time_high, type.node[0], type.node[1], type.node[2],
             type.node[3], type.node[4], type.node[5], type.node[6], type.node[7], detail);
}

} // namespace ldr
