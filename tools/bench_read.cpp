// Reads one file of a disk or CD image through the loader's own open-file layer, device driver
// (BIOS disks through the block cache, or the BIOS CD) and file-system readers, on the
// simulated PC, and tells how long it took, what the loader asked of the BIOS and what those
// calls would cost on SeaBIOS under QEMU (TCG).
// Usage: bench_read [--cdrom] IMAGE[,IMAGE...] PATH OUTPUT (--cdrom: the image is the CD
// started from; several images are the hard disks in their order). bench_read_poolboot is the
// same with poolboot's devices and readers (its pools are zfsN:).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/file.h"
#include "sim/cdrom.h"
#include "sim/disk.h"
#include "sim/firmware_costs.h"
#include "sim/sim.h"
#include "sys/boot/common/bcache.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/startup_state.h"

int main(int argc, char **argv) {
    bool cd = argc == 5 && std::strcmp(argv[1], "--cdrom") == 0;
    if (argc != 4 && !cd) {
        std::fprintf(stderr, "usage: %s [--cdrom] IMAGE PATH OUTPUT\n", argv[0]);
        return 2;
    }
    const char *image = argv[argc - 3];
    const char *path = argv[argc - 2];
    std::FILE *out = std::fopen(argv[argc - 1], "wb");
    std::vector<std::string> options = {argv[0]};
    for (std::string rest = image; !rest.empty();) {
        std::size_t comma = rest.find(',');
        options.insert(options.end(), {cd ? "--cdrom" : "--disk", rest.substr(0, comma)});
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    options.insert(options.end(), {"--video-out", "/dev/null", "--firmware-costs"});
    std::vector<char *> words;
    for (std::string &option : options)
        words.push_back(option.data());
    if (out == nullptr ||
        sim::start_from_command_line(static_cast<int>(words.size()), words.data()) != -1) {
        std::perror(argv[argc - 1]);
        return 2;
    }
    ldr::probe_memory_size();
    ldr::place_heap();
    if (ldr::bcache_init(ldr::BCACHE_BLOCKS, ldr::BCACHE_BLOCK_SIZE) != 0) {
        return 1;
    }
    if (cd && ldr::bc_add(sim::CDROM_DRIVE) != 0) {
        return 1;
    }
    ldr::init_drivers();
    (void)ldr::setenv("currdev", cd ? "cd0:" : "disk0:", 1);
    sim::disk_stats() = {};
    sim::cdrom_stats() = {};
    sim::firmware_tally_reset();

    auto start = std::chrono::steady_clock::now();
    int fd = ldr::open(path, ldr::OPEN_READ);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", path, ldr::strerror(ldr::errnum));
        return 1;
    }
    // Kernel loading reads in large pieces, straight past the read-ahead buffer.
    std::vector<char> piece(64 * 1024);
    std::uint64_t total = 0;
    for (ldr::ssize_t n; (n = ldr::read(fd, piece.data(), piece.size())) > 0;) {
        std::fwrite(piece.data(), 1, static_cast<std::size_t>(n), out);
        total += static_cast<std::uint64_t>(n);
    }
    ldr::close(fd);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(out);

    std::printf("%llu bytes in %.3f s; ", static_cast<unsigned long long>(total), seconds);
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
    return 0;
}
