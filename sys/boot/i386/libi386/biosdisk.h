// The BIOS disk driver: the drives the BIOS knows, the state of an open disk region, sector
// transfers through interrupt 0x13, and the words the kernel handoff takes from disks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/common/device.h"
#include "sys/boot/common/part_disklabel.h"
#include "sys/boot/common/part_gpt.h"
#include "sys/boot/common/part_mbr.h"

namespace ldr {

inline constexpr int BD_DRIVES_MAX = 31;

// Drive flags, and the flags an open adds to them.
inline constexpr std::uint32_t DRIVE_EDD = 0x1;  // extended calls 0x42/0x43
inline constexpr std::uint32_t DRIVE_EDD3 = 0x2; // extensions 3.0 or later
inline constexpr std::uint32_t DRIVE_FLOPPY = 0x4;
inline constexpr std::uint32_t DISK_LABEL_OK = 0x8;
inline constexpr std::uint32_t DISK_MBR_OK = 0x10;
inline constexpr std::uint32_t DISK_GPT_OK = 0x20;

struct bd_drive {
    std::uint32_t number; // BIOS drive number
    std::uint32_t flags;
    std::uint32_t drive_type; // BL of function 0x08
};

extern bd_drive bd_drives[BD_DRIVES_MAX];
extern int bd_drive_count;

// An open region of a disk; owned by the device_desc that opened it.
struct disk_state {
    int unit;
    std::uint32_t drive;
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t sectors;
    std::uint64_t base; // first block of the region
    std::uint32_t flags;
    gpt_table gpt; // with DISK_GPT_OK
    std::uint8_t label[DISKLABEL_COPY_SIZE];
    mbr_table mbr;
};

// The "disk" entry of the device table.
extern const device_switch biosdisk;

// Finds the drives (device init): prints one line per drive; 0.
int bd_probe();

// Opens the region of `unit` that slice and partition name (device_desc conventions); an
// automatic choice writes the chosen slice (and partition) back. 0 with a fresh state in
// *state, or an error number.
[[nodiscard]] int bd_open_region(int unit, std::int32_t &slice, std::int32_t &partition,
                                 disk_state **state);
void bd_close_region(disk_state *state);

// Uncached transfers of `count` sectors at absolute `block`: 0, or -1 after three attempts.
[[nodiscard]] int bd_sector_read(disk_state *state, std::uint64_t block, int count, void *buffer);
[[nodiscard]] int bd_sector_write(disk_state *state, std::uint64_t block, int count,
                                  const void *buffer);

// The device strategy behind the block cache (device data: the device_desc).
[[nodiscard]] int bd_uncached_strategy(void *device_data, int direction, std::uint64_t block,
                                       std::size_t size, void *buffer, std::size_t *done);

// The listing of lsdev.
void bd_list(int verbose);

// "%.6ld%cB" of a size in 512-byte blocks, in a static buffer the next call overwrites.
const char *bd_size_text(std::uint64_t blocks);

// The unit of a BIOS drive number, or -1; the BIOS drive number of a unit, or -1.
[[nodiscard]] int bd_unit_of_drive(int drive);
[[nodiscard]] int bd_drive_of_unit(int unit);

// The packed geometry of hard disk 0x80 + n, as the kernel's boot record holds it.
[[nodiscard]] std::uint32_t bd_drive_geometry(int n);

// The kernel's root-device word for a disk description, or -1. May make the description's
// slice and partition explicit.
[[nodiscard]] std::int32_t bd_root_device(device_desc *desc);

} // namespace ldr
