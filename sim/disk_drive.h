// One simulated BIOS drive: its image, geometry and private overlay of written sectors; the
// disk services of interrupt 0x13 find drives here.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "sim/disk.h"

namespace sim {

// BIOS status codes (AH) the disk services answer with.
inline constexpr std::uint8_t DISK_OK = 0x00;
inline constexpr std::uint8_t DISK_BAD_PARAMETER = 0x01;
inline constexpr std::uint8_t DISK_SECTOR_NOT_FOUND = 0x04;
inline constexpr std::uint8_t DISK_RESET_FAILED = 0x05;
inline constexpr std::uint8_t DISK_DMA_BOUNDARY = 0x09;
inline constexpr std::uint8_t DISK_BAD_ECC = 0x10;
inline constexpr std::uint8_t DISK_TIMEOUT = 0x80; // not ready: what an empty drive answers

struct disk_drive {
    disk_spec spec;
    std::uint8_t number = 0; // BIOS drive number
    int fd = -1;
    std::uint64_t image_bytes = 0;
    std::uint64_t total_sectors = 0;
    chs_geometry geometry{};
    std::uint8_t drive_type = 0; // BL of function 0x08 (floppies: the CMOS type)
    std::unordered_map<std::uint64_t, std::array<std::uint8_t, SECTOR_SIZE>> overlay;

    // Transfers `count` sectors from `lba`; `done` receives the sectors moved before a
    // failure. The result is a BIOS status code.
    std::uint8_t read(std::uint64_t lba, std::uint32_t count, std::uint8_t *buffer,
                      std::uint32_t &done);
    std::uint8_t write(std::uint64_t lba, std::uint32_t count, const std::uint8_t *buffer,
                       std::uint32_t &done);
};

// The drive with BIOS number `number`, or null.
disk_drive *find_drive(std::uint8_t number);

// How many floppies (`floppy`) or hard disks are attached.
int drive_count(bool floppy);

} // namespace sim
