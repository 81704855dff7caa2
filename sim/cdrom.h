// The simulated PC's CD drive: an ISO 9660 image attached with --cdrom as the drive the machine
// booted from (BIOS drive 0xE0), answering the El Torito status call and 2048-byte extended
// reads of interrupt 0x13, with the faults a test can inject and the calls it can read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/disk.h"
#include "sys/boot/i386/libi386/doors.h"

namespace sim {

inline constexpr std::uint8_t CDROM_DRIVE = 0xE0;
inline constexpr std::uint32_t CD_SECTOR_SIZE = 2048;

// The drive as the command line describes it: FILE[,statusfail][,badsector=LBA:N]...
struct cdrom_spec {
    std::string path;
    bool status_fails = false;           // the status call 0x4B01 answers AH = 0x01
    std::vector<bad_sector> bad_sectors; // LBA counts 2048-byte sectors
};

// The option --cdrom: the drive, and the earlier stage's arguments of a CD start (kind 1, the
// drive number as the boot device), which a later --kind or --bootdev replaces.
bool cdrom_option(const char *value, std::string &error);

// Opens the configured image, if any; false with a message when it is unusable.
[[nodiscard]] bool cdrom_attach(std::string &error);

// Whether a call of interrupt 0x13 names the CD drive; int13_cdrom answers it (functions 0x00,
// 0x42 and 0x4B01).
bool cdrom_serves(const ldr::bios_call_regs &regs);
void int13_cdrom(ldr::bios_call_regs &regs);

// What the CD drive was asked, for tests and benchmarks.
struct cdrom_call {
    std::uint8_t function; // AH of the call
    std::uint64_t lba;     // of a read
    std::uint32_t count;   // sectors asked for
    std::uint32_t buffer;  // physical address of a read's buffer
    bool failed;
};

struct cdrom_counters {
    std::uint64_t calls = 0;
    std::uint64_t resets = 0;
    std::uint64_t reads = 0;
    std::uint64_t sectors_read = 0;
    std::uint64_t failures = 0;
    bool keep_log = false;       // tests: record every call in `log`
    std::vector<cdrom_call> log; // in call order
};

cdrom_counters &cdrom_stats();

} // namespace sim
