// The simulated PC of the benchmarks' loader side: its disks or CD, the memory probe, the heap,
// the block cache and the drivers as start-up leaves them, firmware calls counted and charged
// at SeaBIOS's cost; and the report of those calls.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "sim/cdrom.h"
#include "sim/disk.h"
#include "sim/firmware_costs.h"
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace bench {

// Starts the PC, as program `program` would be started, on `images` (comma-separated: the hard
// disks in their order, or with `cd` the CD started from); currdev is its first disk or the
// CD. False when it cannot start.
inline bool start_pc(const char *program, const char *images, bool cd) {
    std::vector<std::string> options = {program};
    for (std::string rest = images; !rest.empty();) {
        std::size_t comma = rest.find(',');
        options.insert(options.end(), {cd ? "--cdrom" : "--disk", rest.substr(0, comma)});
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    options.insert(options.end(), {"--video-out", "/dev/null", "--firmware-costs"});
    std::vector<char *> words;
    for (std::string &option : options)
        words.push_back(option.data());
    if (sim::start_from_command_line(static_cast<int>(words.size()), words.data()) != -1)
        return false;
    ldr::probe_memory_size();
    ldr::place_heap();
    if (ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE) != 0)
        return false;
    if (cd && ldr::bc_add(sim::CDROM_DRIVE) != 0)
        return false;
    ldr::init_drivers();
    (void)ldr::setenv("currdev", cd ? "cd0:" : "disk0:", 1);
    sim::disk_stats() = {};
    sim::cdrom_stats() = {};
    sim::firmware_tally_reset();
    return true;
}

// What the loader asked of the BIOS since start_pc, and what it would cost on SeaBIOS.
inline void print_firmware_calls(bool cd) {
    if (cd) {
        const sim::cdrom_counters &c = sim::cdrom_stats();
        std::printf("INT 0x13 (CD): %llu calls, %llu reads, %llu sectors read; ",
                    static_cast<unsigned long long>(c.calls),
                    static_cast<unsigned long long>(c.reads),
                    static_cast<unsigned long long>(c.sectors_read));
    } else {
        const sim::disk_counters &c = sim::disk_stats();
        std::printf("INT 0x13: %llu calls, %llu transfers, %llu sectors read; ",
                    static_cast<unsigned long long>(c.calls),
                    static_cast<unsigned long long>(c.chs_transfers + c.edd_transfers),
                    static_cast<unsigned long long>(c.sectors_read));
    }
    std::printf("INT 0x1A: %llu calls; on SeaBIOS: %.3f s\n",
                static_cast<unsigned long long>(sim::firmware_tally(0x1A, 0x00).calls +
                                                sim::firmware_tally(0x1A, 0x02).calls),
                static_cast<double>(sim::firmware_charged_microseconds()) / 1e6);
}

} // namespace bench
