// The simulated PC's BIOS drives: hard disks and floppies backed by image files, the disk
// services of interrupt 0x13, the faults a test can inject and the counters a benchmark reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sys/boot/i386/libi386/doors.h"

namespace sim {

inline constexpr std::uint32_t SECTOR_SIZE = 512;

struct chs_geometry {
    std::uint32_t cylinders;
    std::uint32_t heads;
    std::uint32_t sectors;
};

// A sector whose transfers fail `failures` more times before it reads again.
struct bad_sector {
    std::uint64_t lba;
    std::uint32_t failures;
};

// One drive as the command line describes it:
// FILE[,chs=C/H/S][,noedd][,badsector=LBA:N]...[,resetfail][,rw]
struct disk_spec {
    std::string path;
    bool floppy = false;
    bool empty = false; // a floppy drive without a medium: no image, reads time out
    bool has_geometry = false;
    chs_geometry geometry{};
    bool edd = true; // hard disks only; floppies never answer the extended calls
    std::vector<bad_sector> bad_sectors;
    bool reset_fails = false;
    bool writable = false; // write through to the image instead of a private overlay
    // An image held in host memory instead of a file (a harness's input, never copied): these
    // bytes first, zeros after them up to `memory_disk_bytes`.
    bool in_memory = false;
    std::string_view memory_bytes;
    std::uint64_t memory_disk_bytes = 0;
};

// Parses "LBA:N" of a badsector option.
[[nodiscard]] bool parse_bad_sector(std::string_view text, bad_sector &bad);

// Parses a drive description and appends it to the machine's configuration.
[[nodiscard]] bool add_disk(std::string_view value, bool floppy, std::string &error);

// The options --disk, --floppy, --empty-floppy and --disk-stats.
bool disk_option(const char *value, std::string &error);
bool floppy_option(const char *value, std::string &error);
bool empty_floppy_option(const char *value, std::string &error);
bool disk_stats_option(const char *value, std::string &error);

// Opens every configured image and fills the BIOS data area (hard-disk count, equipment
// word). Called once the data area is laid out; false with a message when an image is
// unusable.
[[nodiscard]] bool disks_attach(std::string &error);

// Unless the command line names the boot device (or the flags), starts the loader as our
// hard-disk boot stage would from the first hard disk with a "Brantix boot" partition: the
// flags and boot device word of the argument block in its first sector, the disk's unit added,
// and a bootinfo record naming its drive. Runs once the disks are attached.
[[nodiscard]] bool disk_stage_start(std::string &error);

// What the disk services were asked; a benchmark reads these at the end of a run.
struct disk_call {
    std::uint8_t drive;
    std::uint8_t function; // AH of the call
    std::uint64_t lba;     // of a transfer
    std::uint32_t count;   // sectors asked for
    std::uint32_t buffer;  // physical address of a transfer's buffer
    bool failed;
};

struct disk_counters {
    std::uint64_t calls = 0;
    std::uint64_t resets = 0;
    std::uint64_t chs_transfers = 0;
    std::uint64_t edd_transfers = 0;
    std::uint64_t sectors_read = 0;
    std::uint64_t sectors_written = 0;
    std::uint64_t failures = 0;
    bool keep_log = false;      // tests: record every call in `log`
    std::vector<disk_call> log; // in call order
};

disk_counters &disk_stats();

// Prints the counters (one line) to `out`; with --disk-stats, on standard error at the end
// of the run.
void print_disk_stats(std::FILE *out);

// The services of interrupt 0x13 (functions 0x00, 0x02, 0x03, 0x08, 0x41, 0x42, 0x43).
void int13_disk(ldr::bios_call_regs &regs);

} // namespace sim
