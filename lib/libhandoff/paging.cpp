// The amd64 entry: the page tables the kernel runs on (every 1 GB slot mapping the first 1 GB
// with 2 MB pages) and the descriptor table it was entered with.
#include "lib/libhandoff/walk.h"

namespace handoff {

namespace {

constexpr int ENTRIES = 512;
constexpr std::uint64_t TABLE_FLAGS = 0x7;       // present, writable, user
constexpr std::uint64_t LARGE_PAGE_FLAGS = 0x87; // the same, 2 MB page
// Accessed and dirty: set by the processor as it walks the tables, not by the loader.
constexpr std::uint64_t PROCESSOR_BITS = 0x60;
constexpr std::uint64_t LARGE_PAGE = 0x200000;
constexpr std::uint64_t ADDRESS_MASK = 0x000FFFFFFFFFF000;
constexpr std::uint16_t GDT_LIMIT = 0x18;
constexpr std::uint32_t CODE64_HIGH = 0x00209800; // present, ring 0, code, long mode
constexpr std::uint32_t DATA_HIGH = 0x00008000;   // present

// Checks that all 512 entries of the table at `table` are `expected` (or, for the level-2
// table, i x 2 MB with the large-page flags); shows entries 0 and 511.
bool show_table(const memory &m, printer &p, const char *key, std::uint64_t table, bool large_pages,
                std::uint64_t &first) {
    p.open(key);
    p.hex("address", table);
    bool uniform = table % PAGE_SIZE == 0;
    std::uint64_t last = 0;
    for (int i = 0; i < ENTRIES && uniform; i++) {
        std::uint64_t e = 0;
        if (!m.u64(table + 8 * static_cast<std::uint64_t>(i), e)) {
            uniform = false;
            break;
        }
        e &= ~PROCESSOR_BITS;
        if (i == 0)
            first = e;
        last = e;
        std::uint64_t expected =
            large_pages ? static_cast<std::uint64_t>(i) * LARGE_PAGE | LARGE_PAGE_FLAGS : first;
        uniform = e == expected && (large_pages || (e & 0xFFF) == TABLE_FLAGS);
    }
    if (uniform) {
        p.hex("entry_0", first);
        p.hex("entry_511", last);
    }
    p.flag(large_pages ? "maps_first_gb" : "entries_equal", uniform);
    p.close();
    if (!uniform)
        p.fault_at(large_pages ? "level-2 table does not map the first 1 GB with 2 MB pages"
                               : "page table entries not all one present, writable table",
                   table);
    return uniform;
}

// The physical address the tables give `virt`, through 2 MB pages.
bool translate(const memory &m, std::uint64_t level4, std::uint64_t virt, std::uint64_t &phys) {
    std::uint64_t e = 0;
    if (!m.u64(level4 + 8 * ((virt >> 39) & 511), e) || (e & 1) == 0)
        return false;
    if (!m.u64((e & ADDRESS_MASK) + 8 * ((virt >> 30) & 511), e) || (e & 1) == 0)
        return false;
    if (!m.u64((e & ADDRESS_MASK) + 8 * ((virt >> 21) & 511), e) || (e & 0x81) != 0x81)
        return false;
    phys = (e & ADDRESS_MASK & ~(LARGE_PAGE - 1)) | (virt & (LARGE_PAGE - 1));
    return true;
}

void show_gdt(const memory &m, printer &p, const kernel_entry &entry) {
    p.open("gdt");
    p.hex("base", entry.gdt_base);
    p.hex("limit", entry.gdt_limit);
    std::uint8_t d[24];
    bool read = m.bytes(entry.gdt_base, d, sizeof d);
    if (read) {
        p.hex("null", le64(d));
        p.hex("code_0x08", le64(d + 8));
        p.hex("data_0x10", le64(d + 16));
    }
    bool good = read && entry.gdt_limit == GDT_LIMIT && le64(d) == 0 && le32(d + 8) == 0 &&
                le32(d + 12) == CODE64_HIGH && le32(d + 16) == 0 && le32(d + 20) == DATA_HIGH;
    p.flag("as_expected", good);
    p.close();
    if (!good)
        p.fault_at("descriptor table not null, 64-bit code at 0x08, data at 0x10", entry.gdt_base);
}

} // namespace

void check_paging(const memory &m, printer &p, const kernel_entry &entry,
                  const stream_facts &facts) {
    p.open("paging");
    std::uint64_t level4_entry = 0;
    std::uint64_t level3_entry = 0;
    std::uint64_t level2_entry = 0;
    if (show_table(m, p, "level4", entry.level4_table, false, level4_entry) &&
        show_table(m, p, "level3", level4_entry & ADDRESS_MASK, false, level3_entry))
        show_table(m, p, "level2", level3_entry & ADDRESS_MASK, true, level2_entry);
    std::uint64_t phys = 0;
    bool mapped = translate(m, entry.level4_table, entry.entry, phys);
    p.flag("entry_mapped", mapped);
    if (mapped)
        p.hex("entry_physical", phys);
    bool inside = mapped && facts.has_kernel && phys >= facts.kernel_address &&
                  phys - facts.kernel_address < facts.kernel_size;
    p.flag("entry_in_kernel", inside);
    p.close();
    if (!inside)
        p.fault_at("entry not mapped into the kernel's memory", entry.entry);
    show_gdt(m, p, entry);
}

} // namespace handoff
