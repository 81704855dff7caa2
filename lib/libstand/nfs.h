// The "nfs" reader: files of the network device read from an NFS version 3 server over UDP,
// and the root handle it mounts, which the kernel is told of.
#pragma once

#include <cstdint>

#include "lib/libstand/file.h"
#include "lib/libstand/net.h"
#include "lib/libstand/nfs_reply.h"

namespace ldr {

extern const filesystem_ops nfs_ops;

// Mounts `path` on the socket's destination: 0 with the root handle, the server's status, or
// an error of the RPC layer.
[[nodiscard]] int nfs_mount_root(socket_desc *d, const char *path, nfs_handle *handle);

// For the kernel, at the network device's last close: mounts the root path on `d` (when valid)
// unless an open has, and sets boot.nfsroot.nfshandle and boot.nfsroot.nfshandlelen.
void nfs_publish_root(socket_desc *d);

} // namespace ldr
