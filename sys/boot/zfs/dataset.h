// The boot dataset of a pool: the meta object set, the object directory and the dataset
// mounted from it.
#pragma once

#include "sys/boot/zfs/spa.h"

namespace ldr {

// Reads the pool's meta object set, chooses the boot dataset ("bootfs", else the head dataset
// of the root DSL directory) and reads its object set into the pool's root object-set area.
// 0, or EIO after the messages of the step that failed.
[[nodiscard]] int pool_mount(zfs_pool *pool);

} // namespace ldr
