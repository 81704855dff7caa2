// The "nfs" reader: MOUNT for the root handle, LOOKUP along the path, READLINK for symbolic
// links, READ in 1024-byte pieces and READDIR for listings, each one RPC call on the network
// device's socket.
#include "lib/libstand/nfs.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/device.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/rpc.h"
#include "lib/libstand/xdr.h"

namespace ldr {

namespace {

// Finds a file on an NFS version 3 server by its path and serves reads, seeks, status and listings
// from the node found. An open mounts the root path, fills root_node and walks name by name from
// there; the last node stays in the slot's fs_state until close. Attributes are kept as LOOKUP
// returned them, so seek and stat make no call. The calls share static argument and result
// buffers, so data that a parsed reply points to must be copied before the next call. Listings
// keep their reply in a separate buffer, because its entries are handed out one at a time.
inline constexpr std::uint32_t MOUNT_PROGRAM = 100005;
inline constexpr std::uint32_t MOUNT_VERSION = 3;
inline constexpr std::uint32_t MOUNT_MNT = 1;
inline constexpr std::uint32_t NFS_PROGRAM = 100003;
inline constexpr std::uint32_t NFS_VERSION = 3;
inline constexpr std::uint32_t NFS_LOOKUP = 3;
inline constexpr std::uint32_t NFS_READLINK = 5;
inline constexpr std::uint32_t NFS_READ = 6;
inline constexpr std::uint32_t NFS_READDIR = 16;

// Names and paths sent are cut to this.
inline constexpr std::size_t NFS_SENT_NAME_MAX = 128;
inline constexpr int NFS_SYMLINKS_MAX = 32;
// A listing that has not ended after this many replies never will: a server that keeps
// answering with more entries is not heard further.
inline constexpr std::uint32_t READDIR_REPLIES_MAX = 1024;

// Mode type bits of the NFS file types 0 to 7.
constexpr std::uint16_t type_bits[] = {0, 0x8000, 0x4000, 0x6000, 0x2000, 0xA000, 0xC000, 0x1000};

// Allocated by new_node, except for the static root_node; release tells the two apart. The
// attributes stay in the big-endian form received and are decoded by attribute() on each use.
struct nfs_node {
    socket_desc *socket;
    std::uint64_t position;
    nfs_handle handle;
    std::uint8_t attributes[NFS_ATTRIBUTES_SIZE];
    std::uint32_t serial; // tells the listing which open it belongs to
};

constinit nfs_node root_node{};
constinit std::uint16_t local_port = 1024;
// Incremented before use, so the first allocated node gets 1 and not the 0 that means no listing.
constinit std::uint32_t node_serials = 0;

// The one listing in progress.
struct listing_state {
    std::uint32_t serial; // of its node; 0: none
    // Cookie of the last entry handed out, from which the next READDIR continues; 0 asks for the
    // start.
    std::uint64_t cookie;
    // Taken from the latest reply and sent back with the next call; all zero for the first one.
    std::uint8_t verifier[NFS_VERIFIER_SIZE];
    std::uint32_t replies;
    // Offset in `reply` of the next entry to hand out.
    std::size_t position;
    std::size_t length;
    std::uint8_t reply[RPC_DATAGRAM_MAX];
};
constinit listing_state listing{};

// One call's arguments and result.
constinit std::uint8_t arguments[RPC_ARGUMENTS_MAX];
constinit std::uint8_t result[RPC_DATAGRAM_MAX];

// `offset` is one of the FATTR_ constants. The size is a 64-bit field, so FATTR_SIZE + XDR_UNIT
// reads its low word.
std::uint32_t attribute(const nfs_node *node, std::size_t offset) {
    return be32dec(node->attributes + offset);
}

bool is_root(const nfs_node *node) {
    return node == &root_node;
}

// The root is static storage and must not reach free(); the check here lets walk and nfs_close
// release whatever node they hold.
void release(nfs_node *node) {
    if (!is_root(node)) {
        free(node);
    }
}

// The node starts zeroed, so its position is 0. Its socket comes from root_node, which must
// therefore be set up before a walk begins.
nfs_node *new_node() {
    auto *node = static_cast<nfs_node *>(calloc(1, sizeof(nfs_node)));
    if (node != nullptr) {
        node->socket = root_node.socket;
        node->serial = ++node_serials;
    }
    return node;
}

// One NFS call with the arguments built so far: the result's length, or -1 with errnum.
ssize_t nfs_call(const nfs_node *node, std::uint32_t procedure, const xdr_writer &w,
                 std::uint8_t *reply, std::size_t reply_size) {
    return rpc_call(node->socket, NFS_PROGRAM, NFS_VERSION, procedure, arguments, w.length(), reply,
                    reply_size);
}

// LOOKUP of `name` in `directory` into `found`.
int lookup(const nfs_node *directory, const char *name, std::size_t name_length, nfs_node *found) {
    xdr_writer w(arguments);
    w.opaque(directory->handle.bytes, directory->handle.length);
    w.opaque(name, name_length < NFS_SENT_NAME_MAX ? name_length : NFS_SENT_NAME_MAX);
    ssize_t n = nfs_call(directory, NFS_LOOKUP, w, result, sizeof result);
    if (n == -1) {
        return errnum;
    }
    // A reply without attributes counts as an error there, so a node found here has a type that
    // walk can test.
    return nfs_lookup_reply(result, static_cast<std::size_t>(n), &found->handle, found->attributes);
}

// The text of link `node` followed by `rest`, in *path (malloc'd).
int expand_link(const nfs_node *node, const char *rest, char **path) {
    xdr_writer w(arguments);
    w.opaque(node->handle.bytes, node->handle.length);
    ssize_t n = nfs_call(node, NFS_READLINK, w, result, sizeof result);
    if (n == -1) {
        return errnum;
    }
    const std::uint8_t *text;
    std::size_t text_length;
    int error = nfs_readlink_reply(result, static_cast<std::size_t>(n), &text, &text_length);
    if (error != 0) {
        return error;
    }
    std::size_t rest_length = strlen(rest);
    // The limit is on the joined path: a text of 1000 bytes with 25 left to walk makes 1025 and is
    // refused.
    if (text_length + rest_length > NFS_PATH_MAX) {
        return ERR_NOENT;
    }
    *path = static_cast<char *>(malloc(text_length + rest_length + 1));
    if (*path == nullptr) {
        return ERR_NOMEM;
    }
    // The text lies in `result` and has no terminator; the one copied with `rest` ends the joined
    // path. "lib" and "/a/b" give "lib/a/b" in 3 + 4 + 1 bytes.
    memcpy(*path, text, text_length);
    memcpy(*path + text_length, rest, rest_length + 1);
    return 0;
}

// Walks `path` (malloc'd; it frees it) from the root; *file receives the node found.
int walk(char *path, nfs_node **file) {
    nfs_node *current = &root_node;
    int links = 0;
    int error = 0;
    const char *cp = path;
    while (true) {
        // Repeated and trailing slashes are skipped, so "/" and an empty path both yield the root
        // node.
        while (*cp == '/') {
            cp++;
        }
        if (*cp == '\0') {
            break;
        }
        // Tested only when another name follows, so a plain file may end the path but "file/x"
        // fails. The root passes because nfs_open fills in its type.
        if (attribute(current, FATTR_TYPE) != NFS_TYPE_DIRECTORY) {
            error = ERR_NOTDIR;
            break;
        }
        const char *name = cp;
        while (*cp != '\0' && *cp != '/') {
            cp++;
        }
        std::size_t name_length = static_cast<std::size_t>(cp - name);
        if (name_length > NFS_NAME_MAX) {
            error = ERR_NOENT;
            break;
        }
        nfs_node *found = new_node();
        if (found == nullptr) {
            error = ERR_NOMEM;
            break;
        }
        error = lookup(current, name, name_length, found);
        // Anything but a link becomes the new current node, and its parent is no longer needed.
        if (error == 0 && attribute(found, FATTR_TYPE) != NFS_TYPE_SYMLINK) {
            release(current);
            current = found;
            continue;
        }
        // Counted over the whole walk, not per name: the 33rd link fails, which ends a loop of
        // links.
        if (error == 0 && ++links > NFS_SYMLINKS_MAX) {
            error = ERR_NOENT;
        }
        char *expanded = nullptr;
        if (error == 0) {
            error = expand_link(found, cp, &expanded);
        }
        // The link's own node is done with once its text is read, and it is released on failure as
        // well.
        release(found);
        if (error != 0) {
            break;
        }
        // `cp` points into the old path and was the `rest` given to expand_link, so the old path
        // can be freed only after the joined copy exists.
        free(path);
        path = expanded;
        cp = path;
        // An absolute link restarts at the root; for a relative one `current` is still the link's
        // directory.
        if (*cp == '/') {
            release(current);
            current = &root_node;
        }
    }
    free(path);
    if (error != 0) {
        release(current);
        return error;
    }
    *file = current;
    return 0;
}

// The next local port for a mount, counting down from 1023.
std::uint16_t next_local_port() {
    return --local_port;
}

// Sets boot.nfsroot.nfshandle ("X", two hex digits a byte, "X") and boot.nfsroot.nfshandlelen.
void publish_handle(const nfs_handle &handle) {
    // Two digits for each of up to 64 bytes, the two "X" and the terminator: 131 characters. The
    // bytes 01 ab come out as "X01abX".
    char text[2 * NFS_HANDLE_MAX + 3];
    char *p = text;
    *p++ = 'X';
    for (std::uint32_t i = 0; i < handle.length; i++) {
        p += sprintf(p, "%02x", handle.bytes[i]);
    }
    *p++ = 'X';
    *p = '\0';
    (void)setenv("boot.nfsroot.nfshandle", text, 1);
    char length[12];
    sprintf(length, "%u", handle.length);
    (void)setenv("boot.nfsroot.nfshandlelen", length, 1);
}

// The order matters: the socket's port and address are set before the mount call uses it, and
// root_node is complete before walk starts from it. Each open mounts again and overwrites
// root_node.
int nfs_open(const char *path, file_slot *f) {
    // probe_readers passes over ERR_INVAL without reporting it, so a file on another kind of
    // device goes quietly to the next reader.
    if (f->dev == nullptr || f->dev->type != DEV_TYPE_NET || f->device_data == nullptr) {
        return ERR_INVAL;
    }
    if (netconf.root_path[0] == '\0') {
        printf("no netconf.root_path, no nfs\n");
        return ERR_NXIO;
    }
    socket_desc *d = socket_of(*static_cast<const int *>(f->device_data));
    if (d == nullptr) {
        return ERR_INVAL;
    }
    d->own_port = next_local_port();
    d->destination_address = netconf.server_address;
    // Mounting into a local leaves root_node as it was when the mount fails.
    nfs_handle handle;
    int error = nfs_mount_root(d, netconf.root_path, &handle);
    if (error != 0) {
        return error;
    }
    root_node.socket = d;
    root_node.handle = handle;
    // The mount reply yields just a handle, so the root's attributes are made up here: a directory
    // of mode 0755 with two links, the rest zero.
    memset(root_node.attributes, 0, sizeof root_node.attributes);
    be32enc(root_node.attributes + FATTR_TYPE, NFS_TYPE_DIRECTORY);
    be32enc(root_node.attributes + FATTR_MODE, 0755);
    be32enc(root_node.attributes + FATTR_NLINK, 2);
    (void)setenv("boot.nfsroot.server", ip_address_text(netconf.server_address), 1);
    (void)setenv("boot.nfsroot.path", netconf.root_path, 1);
    publish_handle(handle);

    // walk frees the path it is given, and this one belongs to the caller.
    char *copy = strdup(path);
    if (copy == nullptr) {
        return ERR_NOMEM;
    }
    nfs_node *file;
    error = walk(copy, &file);
    if (error != 0) {
        return error;
    }
    f->fs_state = file;
    return 0;
}

int nfs_close(file_slot *f) {
    release(static_cast<nfs_node *>(f->fs_state));
    f->fs_state = nullptr;
    return 0;
}

// READ of at most NFS_READ_SIZE bytes at the node's position into `buffer`: the bytes read
// (0 at the end of the file) in *done.
int read_piece(nfs_node *node, void *buffer, std::size_t size, std::size_t *done) {
    std::size_t requested = size < NFS_READ_SIZE ? size : NFS_READ_SIZE;
    xdr_writer w(arguments);
    w.opaque(node->handle.bytes, node->handle.length);
    // Offsets past 4 GiB are not read.
    w.hyper(node->position & 0xFFFFFFFFu);
    w.word(static_cast<std::uint32_t>(requested));
    ssize_t n = nfs_call(node, NFS_READ, w, result, sizeof result);
    if (n == -1) {
        return errnum;
    }
    const std::uint8_t *data;
    // A reply with more data than `requested` is refused there, so the copy below stays within
    // `buffer`.
    int error = nfs_read_reply(result, static_cast<std::size_t>(n), requested, &data, done);
    if (error == 0) {
        memcpy(buffer, data, *done);
    }
    return error;
}

// Asks piece by piece until `size` is used up: 2500 bytes take requests of 1024, 1024 and 452 if
// each is met in full. A shorter piece does not end the loop. After an error, the position and
// *residual still account for the pieces that arrived.
int nfs_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    auto *node = static_cast<nfs_node *>(f->fs_state);
    auto *out = static_cast<std::uint8_t *>(buffer);
    int error = 0;
    while (size > 0) {
        progress_spinner();
        std::size_t done = 0;
        error = read_piece(node, out, size, &done);
        // No bytes without an error means the end of the file: the result is 0 and *residual tells
        // how much is lacking.
        if (error != 0 || done == 0) {
            break;
        }
        node->position += done;
        out += done;
        size -= done;
    }
    if (residual != nullptr) {
        *residual = size;
    }
    return error;
}

int nfs_write(file_slot *, const void *, std::size_t, std::size_t *) {
    return ERR_ROFS;
}

off_t nfs_seek(file_slot *f, off_t offset, int whence) {
    auto *node = static_cast<nfs_node *>(f->fs_state);
    switch (whence) {
    case SEEK_FROM_START:
        node->position = static_cast<std::uint64_t>(offset);
        break;
    case SEEK_FROM_CURRENT:
        // A negative offset wraps as an unsigned value and the sum wraps back: 100 with -20 gives
        // 80.
        node->position += static_cast<std::uint64_t>(offset);
        break;
    case SEEK_FROM_END:
        node->position =
            attribute(node, FATTR_SIZE + XDR_UNIT) - static_cast<std::uint64_t>(offset);
        break;
    default:
        errnum = ERR_INVAL;
        return -1;
    }
    return static_cast<off_t>(node->position);
}

int nfs_stat(file_slot *f, file_stat *st) {
    const auto *node = static_cast<const nfs_node *>(f->fs_state);
    std::uint32_t type = attribute(node, FATTR_TYPE);
    // The type is a separate field in NFS, so its mode bits are added here: type 2 with 0755 gives
    // 0x4000 | 0x1ED = 0x41ED. A type beyond the table adds nothing.
    st->mode = static_cast<std::uint16_t>(
        attribute(node, FATTR_MODE) |
        (type < sizeof type_bits / sizeof type_bits[0] ? type_bits[type] : 0));
    st->nlink = static_cast<std::uint16_t>(attribute(node, FATTR_NLINK));
    st->uid = attribute(node, FATTR_UID);
    st->gid = attribute(node, FATTR_GID);
    st->size = attribute(node, FATTR_SIZE + XDR_UNIT);
    return 0;
}

// READDIR from the listing's cookie; the reply becomes the listing's.
int read_directory(const nfs_node *node) {
    // Counted before the call, so the 1025th request of one listing is refused without being sent.
    if (++listing.replies > READDIR_REPLIES_MAX) {
        return ERR_BADRPC;
    }
    xdr_writer w(arguments);
    w.opaque(node->handle.bytes, node->handle.length);
    w.hyper(listing.cookie);
    w.bytes(listing.verifier, NFS_VERIFIER_SIZE);
    w.word(NFS_READ_SIZE);
    ssize_t n = nfs_call(node, NFS_READDIR, w, listing.reply, sizeof listing.reply);
    if (n == -1) {
        // Leaves no entries of the previous reply to be read again.
        listing.length = 0;
        return errnum;
    }
    listing.length = static_cast<std::size_t>(n);
    return nfs_readdir_reply(listing.reply, listing.length, listing.verifier, &listing.position);
}

// Zero cookie and verifier make the next READDIR start at the beginning. The reply fields may
// stay, as nfs_readdir and read_directory set them anew.
void end_listing() {
    listing.serial = 0;
    listing.cookie = 0;
    memset(listing.verifier, 0, sizeof listing.verifier);
}

// Hands out one entry per call and fetches a further reply when the current one is used up. With a
// single listing kept, a call for another node drops the one in progress, and returning to the
// first node starts it over.
int nfs_readdir(file_slot *f, dir_entry *entry) {
    const auto *node = static_cast<const nfs_node *>(f->fs_state);
    if (listing.serial != node->serial) {
        end_listing();
        listing.serial = node->serial;
        listing.replies = 0;
        if (int error = read_directory(node); error != 0) {
            end_listing();
            return error;
        }
    }
    while (true) {
        nfs_readdir_entry found;
        bool end_of_directory = false;
        int error = nfs_readdir_next(listing.reply, listing.length, &listing.position, &found,
                                     &end_of_directory);
        if (error == 0) {
            memcpy(entry->name, found.name, found.name_length + 1);
            // Names are cut to NFS_NAME_MAX, 255, which just fits the byte.
            entry->namlen = static_cast<std::uint8_t>(found.name_length);
            listing.cookie = found.cookie;
            return 0;
        }
        // The reply has run out but the directory has not: fetch the next one and loop to its
        // first entry. With the end flag set, ERR_NOENT goes to the caller as the end of the
        // listing.
        if (error == ERR_NOENT && !end_of_directory) {
            error = read_directory(node);
        }
        if (error != 0) {
            end_listing();
            return error;
        }
    }
}

} // namespace

constinit const filesystem_ops nfs_ops = {
    .name = "nfs",
    .open = nfs_open,
    .close = nfs_close,
    .read = nfs_read,
    .write = nfs_write,
    .seek = nfs_seek,
    .stat = nfs_stat,
    .readdir = nfs_readdir,
};

// The caller must have set the socket's port and destination. *handle is written only when the
// reply holds a complete handle.
int nfs_mount_root(socket_desc *d, const char *path, nfs_handle *handle) {
    xdr_writer w(arguments);
    std::size_t length = strlen(path);
    w.opaque(path, length < NFS_SENT_NAME_MAX ? length : NFS_SENT_NAME_MAX);
    ssize_t n = rpc_call(d, MOUNT_PROGRAM, MOUNT_VERSION, MOUNT_MNT, arguments, w.length(), result,
                         sizeof result);
    if (n == -1) {
        return errnum;
    }
    return nfs_mount_reply(result, static_cast<std::size_t>(n), handle);
}

// A socket in root_node shows that an open, or an earlier call, has been through the mount. With
// no such socket and `d` null, the handle is published as it stands.
void nfs_publish_root(socket_desc *d) {
    if (root_node.socket == nullptr && d != nullptr) {
        d->own_port = next_local_port();
        d->destination_address = netconf.server_address;
        int error = nfs_mount_root(d, netconf.root_path, &root_node.handle);
        if (error != 0) {
            printf("NFS MOUNT RPC error: %d\n", error);
            // An empty handle is published as "XX" with length 0.
            root_node.handle.length = 0;
        }
        // Set after a failed mount too, so a later call does not try again.
        root_node.socket = d;
    }
    publish_handle(root_node.handle);
}

} // namespace ldr
