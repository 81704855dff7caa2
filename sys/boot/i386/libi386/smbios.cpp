// The SMBIOS probe: entry point found in the BIOS segment, the structure table walked within
// its announced length, identity strings and memory and socket totals set as variables.
#include "sys/boot/i386/libi386/smbios.h"

#include <cstdint>

#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/firmware_area.h"

namespace ldr {

namespace {

// The entry point lies on a 16-byte boundary, so the 64 KB segment offers 65536 / 16 = 4096 places
// to test.
constexpr std::uint32_t SEARCH_START = 0xF0000;
constexpr std::uint32_t SEARCH_END = 0x100000;
constexpr std::uint32_t SEARCH_STEP = 16;

// The entry point.
constexpr std::uint32_t EP_CHECKSUM_LENGTH = 5;
constexpr std::uint32_t EP_MAJOR = 6;
constexpr std::uint32_t EP_MINOR = 7;
constexpr std::uint32_t EP_INTERMEDIATE = 16;
constexpr std::uint32_t EP_INTERMEDIATE_LENGTH = 15;
constexpr std::uint32_t EP_TABLE_LENGTH = 22;
constexpr std::uint32_t EP_TABLE_ADDRESS = 24;
constexpr std::uint32_t EP_STRUCTURE_COUNT = 28;
constexpr std::uint32_t EP_BCD_REVISION = 30;
constexpr std::uint32_t EP_SIZE = 31;

// Structure header: type, length of the formatted part.
constexpr std::uint32_t HEADER_SIZE = 2;

// SMBIOS 2.6 and later store the UUID's first three fields little-endian.
constexpr unsigned UUID_LITTLE_ENDIAN_AFTER = 0x205;

// The byte at `offset` in the formatted part is not text but the 1-based number of a string in the
// set that follows the structure.
struct string_field {
    std::uint8_t type;
    std::uint8_t offset;
    const char *variable;
};

constexpr string_field string_fields[] = {
    {0, 0x04, "smbios.bios.vendor"},     {0, 0x05, "smbios.bios.version"},
    {0, 0x08, "smbios.bios.reldate"},    {1, 0x04, "smbios.system.maker"},
    {1, 0x05, "smbios.system.product"},  {1, 0x06, "smbios.system.version"},
    {1, 0x07, "smbios.system.serial"},   {2, 0x04, "smbios.planar.maker"},
    {2, 0x05, "smbios.planar.product"},  {2, 0x06, "smbios.planar.version"},
    {2, 0x07, "smbios.planar.serial"},   {3, 0x04, "smbios.chassis.maker"},
    {3, 0x06, "smbios.chassis.version"}, {3, 0x07, "smbios.chassis.serial"},
    {3, 0x08, "smbios.chassis.tag"},
};

// The memory sums of types 17 and 6 are kept apart because a table may describe the same memory
// through both; adding them together would count it twice.
struct smbios_totals {
    std::uint32_t type17_kb;
    std::uint32_t type6_kb;
    std::uint8_t enabled_sockets;
    std::uint8_t populated_sockets;
};

// One structure inside the table: its formatted part and where its string set ends.
struct smbios_structure {
    const std::uint8_t *table;
    std::uint32_t table_length;
    // Like strings_end, counted from the beginning of the table, not of the structure.
    std::uint32_t start;
    std::uint32_t length;      // of the formatted part
    std::uint32_t strings_end; // offset of the terminating pair of zero bytes
};

// Returns the first candidate that passes the signature and checksum of both parts. A match that
// fails a later test does not stop the search.
const std::uint8_t *find_entry_point() {
    for (std::uint32_t at = SEARCH_START; at < SEARCH_END; at += SEARCH_STEP) {
        const std::uint8_t *ep = firmware_bytes(at, EP_SIZE);
        if (ep == nullptr || memcmp(ep, "_SM_", 4) != 0)
            continue;
        std::uint32_t length = ep[EP_CHECKSUM_LENGTH];
        const std::uint8_t *whole = firmware_bytes(at, length);
        // A zero length has to be refused explicitly, because an empty range would pass the
        // checksum.
        if (length == 0 || whole == nullptr || !checksum_is_zero(whole, length))
            continue;
        // The second part has its own checksum over bytes 16 to 30, which hold the table's length
        // and address, the structure count and the BCD revision that smbios_probe() reads.
        if (memcmp(ep + EP_INTERMEDIATE, "_DMI_", 5) != 0 ||
            !checksum_is_zero(ep + EP_INTERMEDIATE, EP_INTERMEDIATE_LENGTH))
            continue;
        return ep;
    }
    return nullptr;
}

// The string with 1-based `index` of the structure, or null when the set has fewer strings.
const char *structure_string(const smbios_structure &s, std::uint8_t index) {
    std::uint32_t at = s.start + s.length;
    for (std::uint8_t n = 1; at < s.strings_end; n++) {
        if (n == index)
            return reinterpret_cast<const char *>(s.table + at);
        // Cannot run past the set, because the byte at strings_end is zero.
        while (s.table[at] != 0)
            at++;
        at++;
    }
    return nullptr;
}

void set_uuid(const std::uint8_t *u, unsigned version) {
    bool all_zero = true;
    bool all_ones = true;
    for (int i = 0; i < 16; i++) {
        all_zero = all_zero && u[i] == 0x00;
        all_ones = all_ones && u[i] == 0xFF;
    }
    // All zeros and all ones stand for an identifier that is absent or not set, so no variable is
    // made from them.
    if (all_zero || all_ones)
        return;
    // Affects only the first three fields; the last eight bytes are printed in stored order.
    // Leading bytes 33 22 11 00 print as 00112233 when little-endian and as 33221100 otherwise.
    bool little = version > UUID_LITTLE_ENDIAN_AFTER;
    char text[40];
    snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             little ? le32dec(u) : be32dec(u), little ? le16dec(u + 4) : be16dec(u + 4),
             little ? le16dec(u + 6) : be16dec(u + 6), u[8], u[9], u[10], u[11], u[12], u[13],
             u[14], u[15]);
    (void)setenv("smbios.system.uuid", text, 1);
}

// May run several times for one type. A later structure's string replaces an earlier one, while
// the totals add up.
void take_structure(const smbios_structure &s, unsigned version, smbios_totals &totals) {
    const std::uint8_t *f = s.table + s.start;
    std::uint8_t type = f[0];
    for (const string_field &field : string_fields) {
        // Firmware may supply a shorter structure than the table of fields expects, so an offset
        // outside the formatted part is skipped, as is string number 0.
        if (field.type != type || field.offset >= s.length || f[field.offset] == 0)
            continue;
        const char *text = structure_string(s, f[field.offset]);
        if (text != nullptr)
            (void)setenv(field.variable, text, 1);
    }
    switch (type) {
    case 1:
        // The UUID takes 16 bytes from offset 8, so the structure must be at least 24 bytes long.
        if (s.length >= 0x08 + 16)
            set_uuid(f + 0x08, version);
        break;
    case 4:
        if (s.length > 0x18) {
            // The low three bits give the processor's state, 1 meaning enabled, and bit 6 says the
            // socket is populated. A status of 0x41 counts in both totals.
            if ((f[0x18] & 0x07) == 1)
                totals.enabled_sockets++;
            if (f[0x18] & 0x40)
                totals.populated_sockets++;
        }
        break;
    case 6:
        if (s.length > 0x0A) {
            // The top bit is a flag and not part of the size. The rest is a power of two in
            // megabytes: n = 1 gives 1 << 11 = 2048 KB. The limit of 21 keeps the shift at 31 or
            // less; larger values are special codes, not sizes.
            unsigned n = f[0x0A] & 0x7F;
            if (n >= 1 && n <= 21)
                totals.type6_kb += 1u << (n + 10);
        }
        break;
    case 17:
        if (s.length >= 0x0E) {
            std::uint32_t size = le16dec(f + 0x0C);
            // 0 is an empty slot and 0xFFFF an unknown size. Bit 15 selects kilobytes, otherwise
            // the unit is megabytes: 0x8200 adds 512 KB, and 2048 adds 2097152 KB.
            if (size != 0 && size != 0xFFFF)
                totals.type17_kb += (size & 0x8000) ? (size & 0x7FFF) : size * 1024;
        }
        break;
    default:
        break;
    }
}

// Walks the table; a structure whose formatted part or string set runs past the table ends
// the walk.
void walk_structures(const std::uint8_t *table, std::uint32_t table_length, std::uint32_t count,
                     unsigned version, smbios_totals &totals) {
    std::uint32_t at = 0;
    // Both limits apply: the announced count and the table's length, whichever is reached first.
    for (std::uint32_t n = 0; n < count && at < table_length; n++) {
        if (table_length - at < HEADER_SIZE)
            return;
        std::uint32_t length = table[at + 1];
        // A length below the header size would put the string search inside the header; one beyond
        // the remaining bytes would read outside the table.
        if (length < HEADER_SIZE || length > table_length - at)
            return;
        std::uint32_t end = at + length;
        // Looks for two adjacent zero bytes from the end of the formatted part. A structure
        // without strings has the pair right there, so `end` does not move.
        while (end + 1 < table_length && (table[end] != 0 || table[end + 1] != 0))
            end++;
        if (end + 1 >= table_length)
            return;
        take_structure({table, table_length, at, length, end}, version, totals);
        // Steps over the pair: with the pair at 15 and 16, the next structure starts at 17.
        at = end + 2;
    }
}

// Zero means nothing was reported, so the variable is left unset instead of claiming a total of 0.
void set_number(const char *variable, std::uint32_t value) {
    if (value == 0)
        return;
    char text[12];
    snprintf(text, sizeof text, "%u", value);
    (void)setenv(variable, text, 1);
}

} // namespace

void smbios_probe() {
    const std::uint8_t *ep = find_entry_point();
    if (ep == nullptr)
        return;
    unsigned major = ep[EP_MAJOR];
    unsigned minor = ep[EP_MINOR];
    std::uint8_t bcd = ep[EP_BCD_REVISION];
    // The BCD revision takes precedence when it is present and both digits are decimal: 0x24 gives
    // 2.4. Otherwise the separate major and minor bytes stand.
    if (bcd != 0 && (bcd >> 4) <= 9 && (bcd & 0xF) <= 9) {
        major = bcd >> 4;
        minor = bcd & 0xF;
    }
    // Same layout as UUID_LITTLE_ENDIAN_AFTER: version 2.6 becomes 0x206, just above that limit.
    unsigned version = major * 256 + minor;

    smbios_totals totals = {};
    std::uint32_t table_length = le16dec(ep + EP_TABLE_LENGTH);
    std::uint32_t count = le16dec(ep + EP_STRUCTURE_COUNT);
    // If the table is unreachable the walk is skipped and the totals stay zero, so only
    // smbios.version is set.
    const std::uint8_t *table = firmware_bytes(le32dec(ep + EP_TABLE_ADDRESS), table_length);
    if (table != nullptr)
        walk_structures(table, table_length, count, version, totals);

    char text[12];
    snprintf(text, sizeof text, "%d.%d", static_cast<int>(major), static_cast<int>(minor));
    (void)setenv("smbios.version", text, 1);
    // Type 17 is preferred, and type 6 is used only when type 17 yielded nothing. The value is in
    // kilobytes.
    set_number("smbios.memory.enabled", totals.type17_kb != 0 ? totals.type17_kb : totals.type6_kb);
    set_number("smbios.socket.enabled", totals.enabled_sockets);
    set_number("smbios.socket.populated", totals.populated_sockets);
}

} // namespace ldr
