// The ZFS device's start: the buffers of the reader, then every BIOS disk and each of its
// partitions probed for a label.
#include "lib/libstand/file.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/pool_probe.h"
#include "sys/boot/zfs/zap.h"
#include "sys/boot/zfs/zfs_alloc.h"

namespace ldr {

namespace {

constexpr int DISK_UNITS = 31;
constexpr int PARTITIONS = 128;

// Reads through the open-file layer; a short read is an I/O error.
int device_read(zfs_vdev *, int fd, std::uint64_t offset, void *buffer, std::size_t size) {
    if (lseek(fd, static_cast<off_t>(offset), SEEK_FROM_START) < 0)
        return ERR_IO;
    ssize_t got = read(fd, buffer, size);
    return got >= 0 && static_cast<std::size_t>(got) == size ? 0 : ERR_IO;
}

// Probes the open device `fd`, which stays open only if it belongs to a pool.
void probe_device(int fd) {
    if (pool_probe(device_read, fd) != 0)
        (void)close(fd);
}

} // namespace

int pool_discover() {
    zfs_vdevs = nullptr;
    zfs_pools = nullptr;
    if (!zfs_alloc_init())
        return 0;
    if (zfs_label_buffer == nullptr)
        zfs_label_buffer = static_cast<std::uint8_t *>(malloc(ZFS_LABEL_BUFFER_SIZE));
    if (zfs_cache_buffer == nullptr)
        zfs_cache_buffer = static_cast<std::uint8_t *>(malloc(ZFS_CACHE_BUFFER_SIZE));
    if (zfs_label_buffer == nullptr || zfs_cache_buffer == nullptr)
        return 0;
    zap_crc64_init();

    char name[32];
    for (int unit = 0; unit < DISK_UNITS; unit++) {
        snprintf(name, sizeof(name), "disk%d:", unit);
        int fd = open(name, OPEN_READ);
        if (fd < 0)
            continue;
        probe_device(fd);
        for (int part = 1; part <= PARTITIONS; part++) {
            snprintf(name, sizeof(name), "disk%dp%d:", unit, part);
            fd = open(name, OPEN_READ);
            if (fd < 0) {
                snprintf(name, sizeof(name), "disk%ds%d:", unit, part);
                fd = open(name, OPEN_READ);
            }
            if (fd >= 0)
                probe_device(fd);
        }
    }
    return 0;
}

} // namespace ldr
