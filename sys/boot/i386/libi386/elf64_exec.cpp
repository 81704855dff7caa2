// Starting an amd64 kernel from the 32-bit loader: page tables that map the first 1 GB into
// every 1 GB slot with 2 MB pages, a descriptor table with a 64-bit code segment, and the
// trampoline that switches to long mode and enters the kernel at its linked address.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/common/elf_load.h"
#include "sys/boot/i386/libi386/bootinfo.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr std::size_t ELF64_ENTRY = 24;
constexpr std::uint64_t TABLE_FLAGS = 0x7;       // present, writable, user
constexpr std::uint64_t LARGE_PAGE_FLAGS = 0x87; // the same, 2 MB page
constexpr std::uint64_t LARGE_PAGE = 0x200000;
constexpr std::uint16_t GDT_LIMIT = 0x18;
constexpr std::uint64_t CODE64_DESCRIPTOR = std::uint64_t{0x00209800} << 32;
constexpr std::uint64_t DATA_DESCRIPTOR = std::uint64_t{0x00008000} << 32;

void build_tables(amd64_trampoline_data &t) {
    memset(&t, 0, sizeof t);
    std::uint64_t level3 = phys_of(t.level3);
    std::uint64_t level2 = phys_of(t.level2);
    for (int i = 0; i < PAGE_TABLE_ENTRIES; i++) {
        t.level4[i] = level3 | TABLE_FLAGS;
        t.level3[i] = level2 | TABLE_FLAGS;
        t.level2[i] = static_cast<std::uint64_t>(i) * LARGE_PAGE | LARGE_PAGE_FLAGS;
    }
    t.gdt[1] = CODE64_DESCRIPTOR;
    t.gdt[2] = DATA_DESCRIPTOR;
    le16enc(t.gdt_pointer, GDT_LIMIT);
    le32enc(t.gdt_pointer + 2, phys_of(t.gdt));
}

} // namespace

int elf64_exec(loaded_file *kernel) {
    file_meta *header = find_file_meta(kernel, MD_ELF_HEADER);
    if (header == nullptr || header->size < ELF64_ENTRY + 8)
        return ERR_FTYPE;
    bootinfo64_words handoff{};
    if (int error = bootinfo64_load(kernel->args, handoff); error != 0)
        return error;
    amd64_trampoline_data &t = *amd64_trampoline();
    build_tables(t);
    std::uint64_t entry = le64dec(header->data + ELF64_ENTRY);
    t.entry_high = static_cast<std::uint32_t>(entry >> 32);
    t.entry_low = static_cast<std::uint32_t>(entry);
    cleanup_drivers();
    const std::uint32_t words[2] = {handoff.modulep, static_cast<std::uint32_t>(handoff.kernend)};
    monitor_exec(amd64_trampoline_entry(), words, 2);
    panic("exec returned");
}

} // namespace ldr
