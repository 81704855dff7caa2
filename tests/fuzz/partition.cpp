// Partition tables: the first sectors of a disk (MBR with its extended chain, GPT, disklabel),
// the rest of the disk zero. The loader lists the disk as lsdev -v shows it, then opens every
// slice and partition its tables name or its automatic choices pick, raw and as a file system.
#include <cstdio>

#include "lib/libstand/file.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "tests/fuzz/harness.h"

namespace {

constexpr std::uint64_t DISK_BYTES = 32 << 20;

void open_device(const char *name) {
    char path[32];
    std::snprintf(path, sizeof path, "%s/", name);
    for (const char *p : {name, static_cast<const char *>(path)}) {
        int fd = ldr::open(p, ldr::OPEN_READ);
        if (fd < 0)
            continue;
        char sectors[4 * ldr::SECTOR_SIZE];
        (void)ldr::read(fd, sectors, sizeof sectors);
        (void)ldr::close(fd);
    }
}

void list_and_open(void *) {
    (void)fuzz::command("lsdev -v");
    // The whole disk, and the slice and partition the automatic choices pick.
    for (const char *name : {"disk0:", "disk0p0:", "disk0s0:", "disk0s0a:"})
        open_device(name);
    std::int32_t slice = -1;
    std::int32_t partition = -1;
    ldr::disk_state *disk;
    if (ldr::bd_open_region(0, slice, partition, &disk) != 0)
        return;
    char name[32];
    if (disk->flags & ldr::DISK_GPT_OK) {
        for (std::uint32_t i = 0; i < disk->gpt.count; i++) {
            std::snprintf(name, sizeof name, "disk0p%u:", disk->gpt.entries[i].index);
            open_device(name);
        }
    } else if (disk->flags & ldr::DISK_MBR_OK) {
        for (int n = 1; n <= disk->mbr.count; n++) {
            std::snprintf(name, sizeof name, "disk0s%d:", n);
            open_device(name);
            if (disk->mbr.slices[n - 1].type != ldr::MBR_TYPE_SYSTEM)
                continue;
            for (int p = 0; p < ldr::DISKLABEL_PARTITIONS_MAX; p++) {
                std::snprintf(name, sizeof name, "disk0s%d%c:", n, 'a' + p);
                open_device(name);
            }
        }
    }
    // A disk given over whole to a disklabel.
    for (int p = 0; p < ldr::DISKLABEL_PARTITIONS_MAX; p++) {
        std::snprintf(name, sizeof name, "disk0%c:", 'a' + p);
        open_device(name);
    }
    ldr::bd_close_region(disk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::run(fuzz::input_kind::medium,
              {{{reinterpret_cast<const char *>(data), size}, DISK_BYTES}}, list_and_open);
    return 0;
}
