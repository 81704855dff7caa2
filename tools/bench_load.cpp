// Loads a kernel and modules from a disk image through the loader's registry and ELF loaders,
// on the simulated PC, and tells how many bytes landed in kernel memory, the host processor
// time it took, and what the loader asked of the BIOS.
// Usage: bench_load IMAGE KERNEL MODULE...
#include <cstdio>
#include <ctime>

#include "bench_pc.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/common/modules.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE KERNEL MODULE...\n", argv[0]);
        return 2;
    }
    if (!bench::start_pc(argv[0], argv[1], false)) {
        std::perror(argv[1]);
        return 2;
    }
    std::clock_t start = std::clock();
    for (int i = 2; i < argc; i++) {
        if (ldr::mod_loadkld(argv[i], 0, nullptr) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[i], ldr::command_message);
            return 1;
        }
    }
    double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    unsigned long long bytes = 0;
    int files = 0;
    for (const ldr::loaded_file *f = ldr::loaded_files; f != nullptr; f = f->next, files++)
        bytes += f->size;
    std::printf("%d files, %llu bytes in kernel memory in %.3f s of processor time; ", files, bytes,
                seconds);
    bench::print_firmware_calls(false);
    return 0;
}
