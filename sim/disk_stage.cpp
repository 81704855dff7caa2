// The simulated PC started from a hard disk as our disk boot stage starts the loader.
#include <array>
#include <cstring>

#include "sim/config.h"
#include "sim/disk.h"
#include "sim/disk_drive.h"

namespace sim {

namespace {

// The stage's argument block in the first sector, as tools/install-boot.py fills it.
constexpr std::size_t FLAGS_AT = 416;
constexpr std::size_t BOOT_DEVICE_AT = 420;
// The word as the stage is built, and the fields install-boot.py leaves alone: magic 0xA,
// partition 0xFF, type 0 (disk).
constexpr std::uint32_t BUILT_BOOT_DEVICE = 0xA010FF00;
constexpr std::uint32_t FIXED_FIELDS = 0xF000FFFF;
constexpr std::uint32_t FIXED_VALUES = 0xA000FF00;
// The GPT entries the stage reads: 128 bytes each, at most 65535.
constexpr std::uint32_t GPT_ENTRY_SIZE = 128;
constexpr std::uint32_t GPT_MAX_ENTRIES = 0xFFFF;
// 83bd6b9d-7f41-11dc-be0b-001560b84f0f as GPT stores it.
constexpr std::uint8_t BOOT_TYPE[16] = {0x9d, 0x6b, 0xbd, 0x83, 0x41, 0x7f, 0xdc, 0x11,
                                        0xbe, 0x0b, 0x00, 0x15, 0x60, 0xb8, 0x4f, 0x0f};

using sector = std::array<std::uint8_t, SECTOR_SIZE>;

std::uint32_t le32(const std::uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const std::uint8_t *p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

bool read_sector(disk_drive &d, std::uint64_t lba, sector &s) {
    std::uint32_t done;
    return d.read(lba, 1, s.data(), done) == DISK_OK;
}

bool has_boot_partition(disk_drive &d) {
    sector s;
    if (!read_sector(d, 1, s) || std::memcmp(s.data(), "EFI PART", 8) != 0 ||
        le32(&s[84]) != GPT_ENTRY_SIZE || le32(&s[80]) > GPT_MAX_ENTRIES)
        return false;
    std::uint64_t lba = le64(&s[72]);
    std::uint32_t count = le32(&s[80]);
    for (std::uint32_t i = 0; i < count; i++) {
        std::uint32_t at = i % (SECTOR_SIZE / GPT_ENTRY_SIZE) * GPT_ENTRY_SIZE;
        if (at == 0 && !read_sector(d, lba++, s))
            return false;
        if (std::memcmp(&s[at], BOOT_TYPE, sizeof BOOT_TYPE) == 0)
            return true;
    }
    return false;
}

} // namespace

bool disk_stage_start(std::string &) {
    machine_config &c = config();
    if (c.boot_device_given)
        return true;
    for (std::uint8_t number = 0x80; disk_drive *d = find_drive(number); number++) {
        // Read through a copy, so that the failures of a bad sector are left for the loader.
        disk_drive disk = *d;
        sector mbr;
        if (!has_boot_partition(disk) || !read_sector(disk, 0, mbr))
            continue;
        std::uint32_t flags = le32(&mbr[FLAGS_AT]);
        std::uint32_t device = le32(&mbr[BOOT_DEVICE_AT]);
        // A first sector without the installed stage: the stage's own words, as built.
        if ((device & FIXED_FIELDS) != FIXED_VALUES) {
            flags = 0;
            device = BUILT_BOOT_DEVICE;
        }
        if (!c.howto_given)
            c.howto = flags;
        c.bootdev = device | (number & 0x0F) << 16;
        c.kind = 0;
        if (!c.bootinfo_drive)
            c.bootinfo_drive = number;
        return true;
    }
    return true;
}

} // namespace sim
