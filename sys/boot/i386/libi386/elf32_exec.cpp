// Starting an i386 kernel: the handoff prepared, the drivers cleaned up, and the kernel entered
// through the monitor at its physical entry with the eight words it expects.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/common/elf_load.h"
#include "sys/boot/i386/libi386/bootinfo.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

constexpr std::size_t ELF32_ENTRY = 24;
// A kernel linked high is placed at its address less the top 8 bits (the ELF loader's rule).
constexpr std::uint32_t PHYSICAL_ENTRY_MASK = 0x00FFFFFF;

} // namespace

int elf32_exec(loaded_file *kernel) {
    file_meta *header = find_file_meta(kernel, MD_ELF_HEADER);
    if (header == nullptr || header->size < ELF32_ENTRY + 4)
        return ERR_FTYPE;
    bootinfo32_words handoff{};
    if (int error = bootinfo32_load(kernel->args, handoff); error != 0)
        return error;
    std::uint32_t entry = le32dec(header->data + ELF32_ENTRY) & PHYSICAL_ENTRY_MASK;
    cleanup_drivers();
    const std::uint32_t words[8] = {handoff.howto,   handoff.bootdev, 0, 0, 0, handoff.bootinfo,
                                    handoff.modulep, handoff.kernend};
    monitor_exec(entry, words, 8);
    panic("exec returned");
}

} // namespace ldr
