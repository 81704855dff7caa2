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
#include <vector>

#include "bench_pc.h"
#include "lib/libstand/file.h"

int main(int argc, char **argv) {
    bool cd = argc == 5 && std::strcmp(argv[1], "--cdrom") == 0;
    if (argc != 4 && !cd) {
        std::fprintf(stderr, "usage: %s [--cdrom] IMAGE PATH OUTPUT\n", argv[0]);
        return 2;
    }
    const char *image = argv[argc - 3];
    const char *path = argv[argc - 2];
    std::FILE *out = std::fopen(argv[argc - 1], "wb");
    if (out == nullptr || !bench::start_pc(argv[0], image, cd)) {
        std::perror(argv[argc - 1]);
        return 2;
    }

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
    bench::print_firmware_calls(cd);
    return 0;
}
