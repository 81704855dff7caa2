// The ZFS device: unit N is the N-th pool found; files are read through the zfs reader only.
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/zfs/pool_probe.h"
#include "sys/boot/zfs/pool_status.h"
#include "sys/boot/zfs/zfsfs.h"

namespace ldr {

namespace {

int zfs_strategy(void *, int, std::uint64_t, std::size_t, void *, std::size_t *) {
    return ERR_NOSYS;
}

// The pool becomes the slot's device data; the parsed name is no longer needed.
int zfs_dev_open(file_slot *f, device_desc *desc) {
    zfs_pool *pool = pool_of_unit(desc->unit);
    if (pool == nullptr)
        return ERR_NXIO;
    free(desc);
    f->device_data = pool;
    return 0;
}

int zfs_dev_close(file_slot *f) {
    f->device_data = nullptr;
    return 0;
}

} // namespace

constinit const device_switch zfs_device = {
    .name = "zfs",
    .type = DEV_TYPE_ZFS,
    .init = pool_discover,
    .strategy = zfs_strategy,
    .open = zfs_dev_open,
    .close = zfs_dev_close,
    .ioctl = ioctl_unsupported,
    .print = pool_status_print,
    .cleanup = nullptr,
};

} // namespace ldr
