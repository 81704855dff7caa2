// The root file system the kernel mounts, from the root device's /etc/fstab.
#pragma once

namespace ldr {

// Fills "vfs.root.mountfrom" (and "vfs.root.mountfrom.options" when unset) from the first
// root line of "<device>/etc/fstab", unless it is already set. 0 when "vfs.root.mountfrom" is
// set afterwards, 1 otherwise.
int root_mount_lookup(const char *device_name);

} // namespace ldr
