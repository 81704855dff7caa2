// The address map and the memory services: 0x12 (base memory), 0x15 functions 0xE820 (the map),
// 0xE801 and 0x88 (extended memory).
#include "sim/memory_map.h"

#include "sim/bios_data_area.h"
#include "sim/config.h"
#include "sim/memory.h"
#include "sim/options.h"
#include "sim/services.h"

namespace sim {

namespace {

// A caller must put this value in EDX, and int15_e820 hands it back in EAX. Its bytes, from the
// highest, are the ASCII letters of the name.
constexpr std::uint32_t SMAP = 0x534D4150;
constexpr std::uint64_t FOUR_GB = 0x100000000;
constexpr std::uint64_t SEABIOS_HIGH_TABLES = 0x20000; // reserved at the top of RAM for ACPI

// Set together by memory_map_start and only read by the services below. Until it has run, the map
// is empty and both sizes are 0, so int15_e820 refuses even index 0.
std::vector<e820_entry> active_map;
std::uint32_t base_bytes;
std::uint32_t extended_bytes;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Splits the text at its colons into up to four numbers, in which K, M and G suffixes work too.
// "0x100000:63M:1" gives base 0x100000, length 0x3F00000 and type 1 with count 3, so
// has_attributes is false.
bool parse_entry(std::string_view text, e820_entry &entry) {
    std::uint64_t fields[4] = {};
    int count = 0;
    while (count < 4) {
        std::size_t colon = text.find(':');
        if (!parse_size(trim(text.substr(0, colon)), fields[count++], 1))
            return false;
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
        // A colon after the fourth number means a fifth field, which no entry has.
        if (count == 4)
            return false;
    }
    // The sum wraps past 64 bits when the range runs off the top of the address space, so a sum
    // below the base is refused. Later code can then add base and length freely.
    if (count < 3 || fields[1] == 0 || fields[0] + fields[1] < fields[0] ||
        fields[2] > 0xFFFFFFFF || fields[3] > 0xFFFFFFFF)
        return false;
    entry = {fields[0], fields[1], static_cast<std::uint32_t>(fields[2]),
             static_cast<std::uint32_t>(fields[3]), count == 4};
    return true;
}

// Types 3 and 4 are backed with simulated memory like usable RAM, but the base and extended sizes
// count type 1 only.
bool is_ram(const e820_entry &e) {
    return e.type == E820_USABLE || e.type == 3 || e.type == 4;
}

} // namespace

// `memory` must exceed 1 MB plus the 128 KB of tables, or the unsigned subtraction wraps; --memory
// accepts nothing below 2 MB. For 128 MB the usable entry is 0x7EE0000 bytes long and the tables
// start at 0x7FE0000.
std::vector<e820_entry> default_e820_map(std::uint64_t memory) {
    return {
        {0, 0x9FC00, E820_USABLE, 1, true},
        {0x9FC00, 0x400, E820_RESERVED, 1, true},
        {0xF0000, 0x10000, E820_RESERVED, 1, true},
        {ONE_MB, memory - ONE_MB - SEABIOS_HIGH_TABLES, E820_USABLE, 1, true},
        {memory - SEABIOS_HIGH_TABLES, SEABIOS_HIGH_TABLES, E820_RESERVED, 1, true},
        {0xFFFC0000, 0x40000, E820_RESERVED, 1, true},
    };
}

bool parse_e820_list(std::string_view text, std::vector<e820_entry> &map, std::string &error) {
    map.clear();
    while (!text.empty()) {
        std::size_t end = text.find_first_of(",\n");
        std::string_view item = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        item = trim(item.substr(0, item.find('#')));
        // Blank lines, lines holding just a comment and a trailing comma all end up here and are
        // skipped.
        if (item.empty())
            continue;
        e820_entry entry;
        if (!parse_entry(item, entry)) {
            error = "--e820: bad entry '" + std::string(item) +
                    "' (want base:length:type[:attributes], length not 0)";
            return false;
        }
        map.push_back(entry);
    }
    if (map.empty())
        error = "--e820: no entries (use --no-e820 for a BIOS without the map)";
    return !map.empty();
}

std::vector<memory_range> memory_map_start() {
    const machine_config &c = config();
    active_map = c.e820.empty() ? default_e820_map(c.memory_bytes) : c.e820;
    base_bytes = 0x9FC00;
    extended_bytes = 0;
    std::vector<memory_range> ram;
    for (const e820_entry &e : active_map) {
        // Rounded down to whole KB and capped at 640 KB: a length of 0x9FD00 gives 0x9FC00, which
        // is 639 KB.
        if (e.type == E820_USABLE && e.base == 0)
            base_bytes =
                static_cast<std::uint32_t>(e.length < 0xA0000 ? e.length & ~0x3FFull : 0xA0000);
        // Only an entry that starts at exactly 1 MB counts. The cap keeps the size within 32 bits.
        if (e.type == E820_USABLE && e.base == ONE_MB)
            extended_bytes = static_cast<std::uint32_t>(
                e.length < FOUR_GB - ONE_MB ? e.length : FOUR_GB - ONE_MB);
        // Clipped at 4 GB: 1 GB of RAM at 0xE0000000 yields the range 0xE0000000 to 0x100000000.
        if (is_ram(e) && e.base < FOUR_GB)
            ram.push_back({e.base, e.length < FOUR_GB - e.base ? e.base + e.length : FOUR_GB});
    }
    return ram;
}

std::uint32_t base_memory_bytes() {
    return base_bytes;
}
std::uint32_t extended_memory_bytes() {
    return extended_bytes;
}

// The answer comes from the word in the simulated BIOS data area, not from base_bytes, so a change
// to that word in memory shows here.
void int12_base_memory(ldr::bios_call_regs &regs) {
    set_x(regs.eax, read16(BDA_BASE_MEMORY_KB));
}

// EBX = index of the entry to return (0 first); the entry goes to ES:DI in the form ECX allows,
// ECX = bytes stored, EBX = the next index or 0 after the last.
void int15_e820(ldr::bios_call_regs &regs) {
    const machine_config &c = config();
    if (!c.e820_enabled || regs.edx != SMAP || regs.ebx >= active_map.size() || regs.ecx < 20) {
        unsupported(regs);
        return;
    }
    const e820_entry &e = active_map[regs.ebx];
    std::uint32_t size = regs.ecx >= 24 && e.has_attributes && !c.e820_20_bytes ? 24 : 20;
    std::uint8_t *buf = firmware_buffer(regs.es, regs.edi, size, "int 0x15 function 0xE820");
    std::uint64_t fields[] = {e.base, e.length};
    // i / 8 picks the field and i % 8 the byte, lowest first: i = 9 stores bits 8 to 15 of the
    // length.
    for (int i = 0; i < 16; i++)
        buf[i] = static_cast<std::uint8_t>(fields[i / 8] >> (i % 8 * 8));
    for (int i = 0; i < 4; i++) {
        buf[16 + i] = static_cast<std::uint8_t>(e.type >> (i * 8));
        if (size == 24)
            buf[20 + i] = static_cast<std::uint8_t>(e.attributes >> (i * 8));
    }
    regs.eax = SMAP;
    regs.ecx = size;
    regs.ebx = regs.ebx + 1 < active_map.size() ? regs.ebx + 1 : 0;
    set_carry(regs, false);
}

// AX = CX = KB between 1 MB and 16 MB, BX = DX = 64 KB blocks above 16 MB.
void int15_e801(ldr::bios_call_regs &regs) {
    constexpr std::uint32_t BELOW_16MB = 15 << 20;
    std::uint32_t low = extended_bytes < BELOW_16MB ? extended_bytes : BELOW_16MB;
    // The default 128 MB map has 0x7EE0000 extended bytes: low is 15 MB, reported as 0x3C00 KB,
    // and high is 0x6FE0000 >> 16 = 0x6FE blocks. A partial block is dropped.
    std::uint32_t high = extended_bytes > BELOW_16MB ? (extended_bytes - BELOW_16MB) >> 16 : 0;
    set_x(regs.eax, low >> 10);
    set_x(regs.ecx, low >> 10);
    set_x(regs.ebx, high > 0xFFFF ? 0xFFFF : high);
    set_x(regs.edx, high > 0xFFFF ? 0xFFFF : high);
    set_carry(regs, false);
}

// AX = KB of extended memory, at most 63 MB as the word from the CMOS allows.
void int15_88(ldr::bios_call_regs &regs) {
    std::uint32_t kb = extended_bytes >> 10;
    set_x(regs.eax, kb > 0xFC00 ? 0xFC00 : kb);
    set_carry(regs, false);
}

} // namespace sim
