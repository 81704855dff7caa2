// The replies of the MOUNT and NFS version 3 procedures the "nfs" reader calls, taken apart
// with every length checked against the reply that holds it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ldr {

inline constexpr std::size_t NFS_HANDLE_MAX = 64;
inline constexpr std::size_t NFS_ATTRIBUTES_SIZE = 84;
inline constexpr std::size_t NFS_READ_SIZE = 1024;
inline constexpr std::size_t NFS_PATH_MAX = 1024;
inline constexpr std::size_t NFS_NAME_MAX = 255;
inline constexpr std::size_t NFS_VERIFIER_SIZE = 8;

// The fattr3 record as received: big-endian fields at these offsets.
inline constexpr std::size_t FATTR_TYPE = 0;
inline constexpr std::size_t FATTR_MODE = 4;
inline constexpr std::size_t FATTR_NLINK = 8;
inline constexpr std::size_t FATTR_UID = 12;
inline constexpr std::size_t FATTR_GID = 16;
inline constexpr std::size_t FATTR_SIZE = 20;

inline constexpr std::uint32_t NFS_TYPE_DIRECTORY = 2;
inline constexpr std::uint32_t NFS_TYPE_SYMLINK = 5;

struct nfs_handle {
    std::uint32_t length;
    std::uint8_t bytes[NFS_HANDLE_MAX];
};

// MNT: 0 with the root handle, the server's status, or EBADRPC.
[[nodiscard]] int nfs_mount_reply(const std::uint8_t *reply, std::size_t length,
                                  nfs_handle *handle);

// LOOKUP: 0 with the handle and attributes of the name, the server's status, or EIO.
[[nodiscard]] int nfs_lookup_reply(const std::uint8_t *reply, std::size_t length,
                                   nfs_handle *handle, std::uint8_t *attributes);

// READLINK: 0 with the link's text in path[0..*path_length), the server's status, EIO, or
// ENAMETOOLONG for a text longer than NFS_PATH_MAX.
[[nodiscard]] int nfs_readlink_reply(const std::uint8_t *reply, std::size_t length,
                                     const std::uint8_t **path, std::size_t *path_length);

// READ of at most `requested` bytes: 0 with the data in data[0..*data_length), the server's
// status, or EBADRPC.
[[nodiscard]] int nfs_read_reply(const std::uint8_t *reply, std::size_t length,
                                 std::size_t requested, const std::uint8_t **data,
                                 std::size_t *data_length);

// READDIR: 0 with the cookie verifier and in *position where the entries begin, the server's
// status, or EBADRPC.
[[nodiscard]] int nfs_readdir_reply(const std::uint8_t *reply, std::size_t length,
                                    std::uint8_t *verifier, std::size_t *position);

struct nfs_readdir_entry {
    std::uint64_t cookie;
    std::size_t name_length; // at most NFS_NAME_MAX: a longer name is cut
    char name[NFS_NAME_MAX + 1];
};

// The entry of a READDIR reply at *position, which moves past it: 0 with the entry, ERR_NOENT
// at the end of the list with *end_of_directory set from the reply, or EBADRPC.
[[nodiscard]] int nfs_readdir_next(const std::uint8_t *reply, std::size_t length,
                                   std::size_t *position, nfs_readdir_entry *entry,
                                   bool *end_of_directory);

} // namespace ldr
