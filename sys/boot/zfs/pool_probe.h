// Pool discovery: the label and uberblocks of each device, and the search of every disk and
// partition for them.
#pragma once

#include "sys/boot/zfs/spa.h"

namespace ldr {

// Examines one open device through `read` and `handle`: 0 if it holds a usable label (it then
// belongs to a pool and stays in use), an error otherwise.
[[nodiscard]] int pool_probe(vdev_phys_read_op read, int handle);

// The init entry of the ZFS device: finds every pool on the BIOS disks. Always 0.
int pool_discover();

} // namespace ldr
