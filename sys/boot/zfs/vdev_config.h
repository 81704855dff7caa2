// The vdev tree of a pool, built and brought up to date from the configurations in labels.
#pragma once

#include "sys/boot/zfs/nvlist.h"
#include "sys/boot/zfs/spa.h"

namespace ldr {

// Builds the vdev the configuration `config` describes, and its children, under `parent`
// (null for a top-level vdev), or updates the records that exist; their states are set again
// when the record is new or `newer` says the label is newer than any seen. 0 and the record in
// *vdev, or ENOENT or EIO after the message for a configuration the loader cannot use.
[[nodiscard]] int vdev_from_config(const nvlist &config, zfs_vdev *parent, bool newer,
                                   zfs_vdev **vdev);

// Sets the state of a top-level vdev with children from the states of its children.
void vdev_update_state(zfs_vdev *top);

} // namespace ldr
