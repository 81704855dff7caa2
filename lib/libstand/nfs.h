// The "nfs" reader: files of the network device read from an NFS version 3 server over UDP,
// and the root handle it mounts, which the kernel is told of.
#pragma once

#include <cstdint>

#include "lib/libstand/file.h"
#include "lib/libstand/net.h"
#include "lib/libstand/nfs_reply.h"

namespace ldr {

extern const filesystem_ops nfs_ops;

// The next local port for a mount, counting down from 1023.
std::uint16_t nfs_next_local_port();

// Mounts `path` on the socket's destination: 0 with the root handle, the server's status, or
// an error of the RPC layer.
[[nodiscard]] int nfs_mount_root(socket_desc *d, const char *path, nfs_handle *handle);

// Whether an open has mounted the root yet.
bool nfs_root_mounted();

// Sets boot.nfsroot.nfshandle and boot.nfsroot.nfshandlelen for `handle`.
void nfs_publish_handle(const nfs_handle &handle);

} // namespace ldr
