// The BIOS CD driver: the one CD drive the machine booted from, registered by start-up, read
// through the El Torito services of interrupt 0x13 in 2048-byte sectors, and the words the
// kernel handoff takes from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/boot/common/device.h"

namespace ldr {

// Only the boot drive is known; the table's size is part of the behaviour.
inline constexpr int BC_DRIVES_MAX = 1;
inline constexpr std::size_t CD_SECTOR_SIZE = 2048;
// Bytes of the El Torito status packet that the status call returns.
inline constexpr std::size_t ELTORITO_PACKET_SIZE = 19;
inline constexpr std::size_t ELTORITO_DEVICE_SPEC = 8;

struct bc_drive {
    std::uint32_t number; // BIOS drive number
    std::uint8_t packet[ELTORITO_PACKET_SIZE + 1];
};
static_assert(sizeof(bc_drive) == 24);

extern bc_drive bc_drives[BC_DRIVES_MAX];
extern int bc_drive_count;

// The "cd" entry of the device table.
extern const device_switch bioscd;

// Registers the boot CD `drive` after asking the BIOS for its emulation status: 0, or -1 when
// the table is full or the BIOS refuses. Prints what it finds.
int bc_add(int drive);

// Reads `count` sectors of 2048 bytes at `sector` of `unit`: 0, or -1 when a chunk failed
// three times.
[[nodiscard]] int bc_sector_read(int unit, std::uint64_t sector, int count, void *buffer);

// The unit of a BIOS drive number (printing what it looks for), or -1; the BIOS drive number of
// a unit, or -1.
[[nodiscard]] int bc_unit_of_drive(int drive);
[[nodiscard]] int bc_drive_of_unit(int unit);

// The kernel's root-device word for a CD description, or -1 when its unit has no drive.
[[nodiscard]] std::int32_t bc_root_device(const device_desc *desc);

} // namespace ldr
