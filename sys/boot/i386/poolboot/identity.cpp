// What makes `poolboot` itself: its banner, its devices and its file-system readers, and the
// pool lookup of its ZFS start-up step.
#include "lib/libstand/file.h"
#include "lib/libstand/net.h"
#include "lib/libstand/nfs.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/pxe.h"
#include "sys/boot/i386/loader/program.h"
#include "sys/boot/zfs/spa.h"
#include "sys/boot/zfs/zfsfs.h"

namespace ldr {
constinit const program_identity this_program = {
    .banner = "Brantix/x86 ZFS enabled bootstrap loader",
    .pool_unit_of_guid = pool_unit_of_guid,
};

constinit const device_switch *const device_table[] = {
    &bioscd, &biosdisk, &pxe_device, &zfs_device, nullptr,
};

constinit const netif_driver *const netif_drivers[] = {
    &pxenet,
    nullptr,
};

// clang-format off
constinit const filesystem_ops *const filesystem_table[] = {
    &ufs_ops,
    &ext2fs_ops,
    &dosfs_ops,
    &cd9660_ops,
    &splitfs_ops,
    &zfs_ops,
    &gzipfs_ops,
    &nfs_ops,
    nullptr,
};
// clang-format on
} // namespace ldr
