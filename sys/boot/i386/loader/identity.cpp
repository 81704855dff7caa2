// What makes `loader` itself: its banner, its devices and its file-system readers.
#include "lib/libstand/file.h"
#include "lib/libstand/net.h"
#include "lib/libstand/nfs.h"
#include "sys/boot/common/device.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/pxe.h"
#include "sys/boot/i386/loader/program.h"

namespace ldr {
constinit const program_identity this_program = {
    .banner = "Brantix/x86 bootstrap loader",
    .pool_unit_of_guid = nullptr,
};

constinit const device_switch *const device_table[] = {
    &bioscd,
    &biosdisk,
    &pxe_device,
    nullptr,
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
    &gzipfs_ops,
    &nfs_ops,
    nullptr,
};
// clang-format on
} // namespace ldr
