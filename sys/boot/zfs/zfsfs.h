// The ZFS device (pools as zfsN:) and the reader of the files of a pool's boot dataset.
#pragma once

#include "lib/libstand/device.h"
#include "lib/libstand/file.h"

namespace ldr {

extern const device_switch zfs_device;
extern const filesystem_ops zfs_ops;

} // namespace ldr
