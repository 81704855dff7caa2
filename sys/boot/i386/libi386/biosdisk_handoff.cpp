// What the kernel handoff takes from BIOS disks: the packed geometry of a hard disk and the
// root-device word of a disk device.
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/doors.h"

namespace ldr {

namespace {

// Packs what the BIOS and the disk say into words for the kernel. bd_drive_geometry makes one BIOS
// call and has a fixed answer for failure. bd_root_device opens the region to settle slice and
// partition and to look at the disklabel's type, then lets loader variables adjust the unit number
// before it builds the word.
constexpr std::uint32_t DEFAULT_GEOMETRY = 0x004F010F;
constexpr std::uint32_t ROOT_DEVICE_MAGIC = 0xA0000000;
constexpr std::uint32_t FLOPPY_TYPE_ATAPI = 16;

// Kinds of the root-device word.
constexpr std::uint32_t KIND_HARD_DISK = 0;
constexpr std::uint32_t KIND_ATAPI_FLOPPY = 1;
constexpr std::uint32_t KIND_FLOPPY = 2;
constexpr std::uint32_t KIND_SCSI = 4;

// The value of a variable that is wholly a number (any base), or `fallback`.
long number_variable(const char *name, long fallback) {
    const char *text = getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    long value = strtol(text, &end, 0);
    return *end == '\0' ? value : fallback;
}

} // namespace

std::uint32_t bd_drive_geometry(int n) {
    bios_call_regs regs = bios_interrupt(0x13, 0x0800, BIOS_CALL_INT_FLAGS);
    regs.edx = 0x80 + static_cast<std::uint32_t>(n);
    firmware_call(regs);
    if ((regs.eflags & EFLAGS_CARRY) != 0)
        return DEFAULT_GEOMETRY;
    std::uint32_t cl = regs.ecx & 0xFF;
    // Sectors go in bits 0-7, the last head in bits 8-15 and the ten-bit last cylinder from bit
    // 16, its top two bits moved up from CL. CH 0xFF, CL 0xFF and DH 0xFE give 0x03FFFE3F.
    return (cl & 0x3F) | (regs.edx & 0xFF00) | (cl & 0xC0) << 18 | (regs.ecx & 0xFF00) << 8;
}

std::int32_t bd_root_device(device_desc *desc) {
    int drive = bd_drive_of_unit(desc->unit);
    if (drive < 0)
        return -1;
    disk_state *st = nullptr;
    // The open comes before the packing because it replaces an automatic slice or partition with
    // the chosen one.
    if (bd_open_region(desc->unit, desc->slice, desc->partition, &st) != 0)
        return -1;
    bool scsi_label =
        (st->flags & DISK_LABEL_OK) != 0 && disklabel_disk_type(st->label) == DISKLABEL_TYPE_SCSI;
    bd_close_region(st);

    std::uint32_t kind;
    if (drive < 0x80)
        kind =
            bd_drives[desc->unit].drive_type == FLOPPY_TYPE_ATAPI ? KIND_ATAPI_FLOPPY : KIND_FLOPPY;
    else
        kind = scsi_label ? KIND_SCSI : KIND_HARD_DISK;
    long unit = drive & 0x7F;
    if (kind == KIND_SCSI)
        unit -= number_variable("num_ide_disks", 0);
    // root_disk_unit wins over the number computed from the drive, including the num_ide_disks
    // subtraction.
    unit = number_variable("root_disk_unit", unit);
    // Drive 0x81, slice 1, partition 0 and kind 0 give 0xA0210000.
    return static_cast<std::int32_t>(ROOT_DEVICE_MAGIC |
                                     static_cast<std::uint32_t>(desc->slice + 1) << 20 |
                                     static_cast<std::uint32_t>(unit) << 16 |
                                     static_cast<std::uint32_t>(desc->partition) << 8 | kind);
}

} // namespace ldr
