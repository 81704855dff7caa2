// Taking apart MOUNT and NFS version 3 replies. Each field is read through an XDR reader over
// the reply as received, so no length, count or name in a reply moves past its end.
#include "lib/libstand/nfs_reply.h"

#include "lib/libstand/stand.h"
#include "lib/libstand/xdr.h"

namespace ldr {

namespace {

// Replies shorter than this hold no status and attributes word.
inline constexpr std::size_t REPLY_SHORTEST = 2 * XDR_UNIT;
// A READ reply with its attributes and no data is this long.
inline constexpr std::size_t READ_REPLY_SHORTEST = 104;

// Copies a handle of at most NFS_HANDLE_MAX bytes; false when it is longer or not all there.
bool take_handle(xdr_reader &r, nfs_handle *handle) {
    std::uint32_t length;
    const std::uint8_t *bytes = r.opaque(NFS_HANDLE_MAX, &length);
    if (bytes == nullptr) {
        return false;
    }
    handle->length = length;
    memcpy(handle->bytes, bytes, length);
    return true;
}

// The attributes that follow, when the reply says they do; null when it says not or they are
// not all there.
const std::uint8_t *take_attributes(xdr_reader &r) {
    if (r.word() == 0) {
        return nullptr;
    }
    return r.bytes(NFS_ATTRIBUTES_SIZE);
}

} // namespace

int nfs_mount_reply(const std::uint8_t *reply, std::size_t length, nfs_handle *handle) {
    // A refusal is its status alone.
    if (length < XDR_UNIT) {
        return ERR_BADRPC;
    }
    xdr_reader r(reply, length);
    if (std::uint32_t status = r.word(); status != 0) {
        return static_cast<int>(status);
    }
    return take_handle(r, handle) ? 0 : ERR_BADRPC;
}

int nfs_lookup_reply(const std::uint8_t *reply, std::size_t length, nfs_handle *handle,
                     std::uint8_t *attributes) {
    if (length < REPLY_SHORTEST) {
        return ERR_IO;
    }
    xdr_reader r(reply, length);
    if (std::uint32_t status = r.word(); status != 0) {
        return static_cast<int>(status);
    }
    if (!take_handle(r, handle)) {
        return ERR_IO;
    }
    const std::uint8_t *found = take_attributes(r);
    if (found == nullptr) {
        return ERR_IO;
    }
    memcpy(attributes, found, NFS_ATTRIBUTES_SIZE);
    return 0;
}

int nfs_readlink_reply(const std::uint8_t *reply, std::size_t length, const std::uint8_t **path,
                       std::size_t *path_length) {
    if (length < REPLY_SHORTEST) {
        return ERR_IO;
    }
    xdr_reader r(reply, length);
    if (std::uint32_t status = r.word(); status != 0) {
        return static_cast<int>(status);
    }
    if (take_attributes(r) == nullptr) {
        return ERR_IO;
    }
    std::uint32_t announced = r.word();
    if (!r.ok()) {
        return ERR_IO;
    }
    if (announced > NFS_PATH_MAX) {
        return ERR_NAMETOOLONG;
    }
    *path = r.bytes(announced);
    *path_length = announced;
    return *path != nullptr ? 0 : ERR_IO;
}

int nfs_read_reply(const std::uint8_t *reply, std::size_t length, std::size_t requested,
                   const std::uint8_t **data, std::size_t *data_length) {
    if (length < READ_REPLY_SHORTEST) {
        return ERR_BADRPC;
    }
    xdr_reader r(reply, length);
    if (std::uint32_t status = r.word(); status != 0) {
        return static_cast<int>(status);
    }
    if (take_attributes(r) == nullptr) {
        return ERR_BADRPC;
    }
    (void)r.word(); // count: the data's own length says the same
    (void)r.word(); // end of file: a READ of 0 bytes says it too
    std::uint32_t announced = r.word();
    if (announced > r.left()) {
        printf("nfsread: short packet, %d < %ld\n", static_cast<int>(r.left()),
               static_cast<long>(announced));
        return ERR_BADRPC;
    }
    // More than was asked for would not fit where the caller puts it.
    if (announced > requested) {
        return ERR_BADRPC;
    }
    *data = r.bytes(announced);
    *data_length = announced;
    return *data != nullptr ? 0 : ERR_BADRPC;
}

int nfs_readdir_reply(const std::uint8_t *reply, std::size_t length, std::uint8_t *verifier,
                      std::size_t *position) {
    if (length < REPLY_SHORTEST) {
        return ERR_BADRPC;
    }
    xdr_reader r(reply, length);
    if (std::uint32_t status = r.word(); status != 0) {
        return static_cast<int>(status);
    }
    if (r.word() != 0) {
        (void)r.bytes(NFS_ATTRIBUTES_SIZE);
    }
    const std::uint8_t *found = r.bytes(NFS_VERIFIER_SIZE);
    if (found == nullptr) {
        return ERR_BADRPC;
    }
    memcpy(verifier, found, NFS_VERIFIER_SIZE);
    *position = r.position();
    return 0;
}

int nfs_readdir_next(const std::uint8_t *reply, std::size_t length, std::size_t *position,
                     nfs_readdir_entry *entry, bool *end_of_directory) {
    if (*position > length) {
        return ERR_BADRPC;
    }
    xdr_reader r(reply + *position, length - *position);
    if (r.word() == 0) {
        *end_of_directory = r.word() != 0;
        return r.ok() ? ERR_NOENT : ERR_BADRPC;
    }
    (void)r.hyper(); // file id
    std::uint32_t name_length;
    const std::uint8_t *name = r.opaque(r.left(), &name_length);
    entry->cookie = r.hyper();
    if (!r.ok()) {
        return ERR_BADRPC;
    }
    entry->name_length = name_length < NFS_NAME_MAX ? name_length : NFS_NAME_MAX;
    memcpy(entry->name, name, entry->name_length);
    entry->name[entry->name_length] = '\0';
    *position += r.position();
    return 0;
}

} // namespace ldr
