// Files of a pool's boot dataset: the path walk through directories and links, reads through
// the object reader, attributes and directory listing.
#include "sys/boot/zfs/zfsfs.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/seek_position.h"
#include "lib/libstand/stand.h"
#include "sys/boot/zfs/dataset.h"
#include "sys/boot/zfs/dnode.h"
#include "sys/boot/zfs/zap.h"
#include "sys/boot/zfs/znode.h"

namespace ldr {

namespace {

// Opens, reads and lists the files of a pool's dataset. Opening mounts the pool, walks the path
// from the root directory and keeps a copy of the final object's dnode in a zfs_file, which the
// later calls take from the slot. Reading, seeking and stat look up the attributes from that copy
// on each call, while listing steps through the directory's ZAP entries, one per call. All of them
// share one position, a byte offset in a file but a cursor in a directory. Closing frees the
// state.
constexpr std::uint64_t MASTER_NODE_OBJECT = 1;
constexpr std::size_t COMPONENT_SIZE = 256;
constexpr std::size_t PATH_SIZE = 1024;
// One walk follows eleven links; the twelfth gives ERR_LOOP.
constexpr int LINKS_MAX = 11;
// A directory entry's value holds the object number in its low 48 bits; its top 4 bits are the
// file type that entry_of extracts.
constexpr std::uint64_t OBJECT_MASK = (std::uint64_t{1} << 48) - 1;

struct zfs_file {
    // While listing a micro ZAP this is the byte offset of the next entry. In a fat ZAP it is
    // block number times block size plus a chunk number, so with 16 KiB blocks 16389 means chunk 5
    // of block 1.
    std::uint64_t position;
    std::uint8_t dnode[DNODE_SIZE];
    std::uint64_t zap_type;
    std::uint64_t leaf_count;
    std::uint8_t *leaf;       // the fat ZAP's current leaf while listing
    std::uint64_t leaf_block; // which block `leaf` holds, 0 for none
};

zfs_pool *pool_of(file_slot *f) {
    return static_cast<zfs_pool *>(f->device_data);
}

// The mode counts only when *error is 0, so callers must test the error as well.
std::uint64_t mode_of(const zfs_pool *pool, const std::uint8_t *dnode, int *error) {
    znode_attributes attributes;
    *error = znode_attributes_of(pool, dnode, &attributes);
    return attributes.mode;
}

// The text of the link `dnode` (of `size` bytes) followed by `rest`, into `path`.
int link_text(const zfs_pool *pool, const std::uint8_t *dnode, std::uint64_t size, const char *rest,
              char *path) {
    std::size_t rest_length = strlen(rest);
    // Both parts and the NUL must fit: a link of 1000 bytes leaves room for a rest of 23
    // characters, and 24 are refused. Testing size first keeps the subtraction from wrapping.
    if (size >= PATH_SIZE || rest_length >= PATH_SIZE - size)
        return ERR_NAMETOOLONG;
    const std::uint8_t *bonus;
    std::size_t length;
    int error = dnode_bonus(dnode, &bonus, &length);
    if (error != 0)
        return error;
    // A bonus area long enough to hold the text has it right behind the ZNODE_SIZE bytes;
    // otherwise the text is the object's data.
    if (length >= size + ZNODE_SIZE)
        memcpy(path, bonus + ZNODE_SIZE, size);
    else if ((error = object_read(pool, dnode, 0, path, size)) != 0)
        return error;
    memcpy(path + size, rest, rest_length + 1);
    return 0;
}

// Walks `path` from the root directory `root` (object number) into `dnode`.
int walk(const zfs_pool *pool, std::uint64_t root, const char *path, std::uint8_t *dnode) {
    const std::uint8_t *objset = pool->root_objset;
    int error = dnode_fetch(pool, objset, root, dnode);
    if (error != 0)
        return error;
    char text[PATH_SIZE];
    // Tested before the copy, because strlcpy would silently cut the path and the walk could end
    // at another file.
    if (strlen(path) >= PATH_SIZE)
        return ERR_NAMETOOLONG;
    strlcpy(text, path, sizeof(text));
    const char *at = text;
    int links = 0;
    for (;;) {
        while (*at == '/')
            at++;
        // An empty path, or one of slashes only, ends here with the root directory itself.
        if (*at == '\0')
            return 0;
        const char *end = at;
        while (*end != '\0' && *end != '/')
            end++;
        std::size_t length = static_cast<std::size_t>(end - at);
        if (length >= COMPONENT_SIZE)
            return ERR_NAMETOOLONG;
        char component[COMPONENT_SIZE];
        memcpy(component, at, length);
        component[length] = '\0';
        // The rest now starts with a slash or is empty, so it can be put behind a link's text
        // without a separator.
        at = end;

        std::uint64_t mode = mode_of(pool, dnode, &error);
        if (error != 0)
            return error;
        // Checked before each lookup, so that a regular file in the middle of a path is never read
        // as a ZAP.
        if ((mode & MODE_TYPE_MASK) != MODE_DIRECTORY)
            return ERR_NOTDIR;
        std::uint64_t directory;
        error = zap_find_value(pool, dnode, component, &directory);
        if (error != 0)
            return error;
        // The directory the component was found in: a relative link continues there.
        std::uint8_t parent[DNODE_SIZE];
        memcpy(parent, dnode, DNODE_SIZE);
        if ((error = dnode_fetch(pool, objset, directory & OBJECT_MASK, dnode)) != 0)
            return error;

        znode_attributes attributes;
        if ((error = znode_attributes_of(pool, dnode, &attributes)) != 0)
            return error;
        // A link is followed even as the last component, so opening a link gives its target.
        if ((attributes.mode & MODE_TYPE_MASK) != MODE_SYMLINK)
            continue;
        if (links++ >= LINKS_MAX)
            return ERR_LOOP;
        // A second buffer is needed because the rest still lies in text. With "boot/kernel" and
        // boot linking to "/a", joined becomes "/a/kernel".
        char joined[PATH_SIZE];
        if ((error = link_text(pool, dnode, attributes.size, at, joined)) != 0)
            return error;
        memcpy(text, joined, sizeof(text));
        at = text;
        // An absolute link starts again at the dataset's root, not at the directory that holds it.
        if (*at == '/') {
            if ((error = dnode_fetch(pool, objset, root, dnode)) != 0)
                return error;
        } else {
            memcpy(dnode, parent, DNODE_SIZE);
        }
    }
}

int zfs_open(const char *path, file_slot *f) {
    // The type is tested first because pool_of casts device_data to a pool without a check.
    if (f->dev == nullptr || f->dev->type != DEV_TYPE_ZFS)
        return ERR_INVAL;
    zfs_pool *pool = pool_of(f);
    if (pool_mount(pool) != 0)
        return ERR_IO;
    // Zeroed memory is the needed start state: position 0 and no leaf buffer.
    auto *zf = static_cast<zfs_file *>(calloc(1, sizeof(zfs_file)));
    if (zf == nullptr)
        return ERR_NOMEM;
    std::uint64_t type = le64dec(pool->root_objset + OBJSET_TYPE_OFFSET);
    int error = 0;
    std::uint8_t master[DNODE_SIZE];
    std::uint64_t root;
    if (type != OBJSET_TYPE_FILESYSTEM) {
        printf("Unexpected object set type %llu\n", static_cast<unsigned long long>(type));
        error = ERR_IO;
    } else if ((error = dnode_fetch(pool, pool->root_objset, MASTER_NODE_OBJECT, master)) == 0 &&
               (error = zap_find_value(pool, master, "ROOT", &root)) == 0) {
        error = walk(pool, root, path, zf->dnode);
    }
    // The slot receives the state only on success, so a failed open leaves nothing behind for
    // zfs_close.
    if (error != 0) {
        free(zf);
        return error;
    }
    f->fs_state = zf;
    return 0;
}

int zfs_close(file_slot *f) {
    object_cache_forget();
    auto *zf = static_cast<zfs_file *>(f->fs_state);
    if (zf != nullptr) {
        free(zf->leaf);
        free(zf);
        // Cleared so that a second close finds no state to free again.
        f->fs_state = nullptr;
    }
    return 0;
}

int zfs_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    auto *zf = static_cast<zfs_file *>(f->fs_state);
    znode_attributes attributes;
    int error = znode_attributes_of(pool_of(f), zf->dnode, &attributes);
    if (error != 0)
        return error;
    std::size_t count = 0;
    // The comparison keeps the subtraction from wrapping when a seek went past the end; such a
    // read succeeds with 0 bytes. At position 900 of a 1000-byte file, a request for 200 gives a
    // count of 100 and a residual of 100.
    if (zf->position < attributes.size)
        count = attributes.size - zf->position < size
                    ? static_cast<std::size_t>(attributes.size - zf->position)
                    : size;
    error = object_read(pool_of(f), zf->dnode, zf->position, buffer, count);
    if (error != 0)
        return error;
    // Moved only after a good read, so a failed one can be repeated from the same place.
    zf->position += count;
    if (residual != nullptr)
        *residual = size - count;
    return 0;
}

off_t zfs_seek(file_slot *f, off_t offset, int whence) {
    auto *zf = static_cast<zfs_file *>(f->fs_state);
    znode_attributes attributes;
    int error = znode_attributes_of(pool_of(f), zf->dnode, &attributes);
    if (error != 0) {
        errnum = error;
        return -1;
    }
    off_t position = seek_position(static_cast<off_t>(zf->position),
                                   static_cast<off_t>(attributes.size), offset, whence);
    // A refused seek returns its negative result and leaves the old position in force.
    if (position >= 0)
        zf->position = static_cast<std::uint64_t>(position);
    return position;
}

int zfs_stat(file_slot *f, file_stat *st) {
    auto *zf = static_cast<zfs_file *>(f->fs_state);
    znode_attributes attributes;
    int error = znode_attributes_of(pool_of(f), zf->dnode, &attributes);
    if (error != 0)
        return error;
    st->mode = static_cast<std::uint16_t>(attributes.mode);
    st->uid = static_cast<std::uint32_t>(attributes.uid);
    st->gid = static_cast<std::uint32_t>(attributes.gid);
    st->size = static_cast<std::int64_t>(attributes.size);
    return 0;
}

int zfs_write(file_slot *, const void *, std::size_t, std::size_t *) {
    return ERR_ROFS;
}

// A value of 0x8000000000000022 gives type 8 and file number 34. The length is taken from the
// copied name, so it agrees with the name even after a cut.
void entry_of(std::uint64_t value, const char *name, dir_entry *entry) {
    entry->fileno = static_cast<std::uint32_t>(value);
    entry->type = static_cast<std::uint8_t>(value >> 60);
    strlcpy(entry->name, name, sizeof(entry->name));
    entry->namlen = static_cast<std::uint8_t>(strlen(entry->name));
}

int micro_next(const zfs_pool *pool, zfs_file *zf, std::size_t block_size, dir_entry *entry) {
    std::uint8_t chunk[ZAP_MICRO_ENTRY_SIZE];
    while (zf->position + ZAP_MICRO_ENTRY_SIZE <= block_size) {
        int error = object_read(pool, zf->dnode, zf->position, chunk, sizeof(chunk));
        if (error != 0)
            return error;
        // Advanced before the name is looked at, so that unused slots, whose name is empty, are
        // passed over.
        zf->position += ZAP_MICRO_ENTRY_SIZE;
        char name[ZAP_MICRO_NAME_SIZE + 1];
        memcpy(name, chunk + ZAP_MICRO_NAME_OFFSET, ZAP_MICRO_NAME_SIZE);
        // A name field without a NUL would otherwise run on into other memory.
        name[ZAP_MICRO_NAME_SIZE] = '\0';
        if (name[0] != '\0') {
            entry_of(le64dec(chunk), name, entry);
            return 0;
        }
    }
    return ERR_NOENT;
}

int fat_next(const zfs_pool *pool, zfs_file *zf, std::size_t block_size, dir_entry *entry) {
    for (;;) {
        std::uint64_t block = zf->position / block_size;
        // Blocks 1 to leaf_count are listed: with a count of 2, block 3 ends the listing. The
        // second test keeps block * block_size from overflowing.
        if (block >= zf->leaf_count + 1 || zf->leaf_count > UINT64_MAX / block_size)
            return ERR_NOENT;
        // The leaf stays in memory between calls, so a block is read once and not again for each
        // entry. Its number is stored only after a good read.
        if (zf->leaf_block != block) {
            int error = object_read(pool, zf->dnode, block * block_size, zf->leaf, block_size);
            if (error != 0)
                return error;
            zf->leaf_block = block;
        }
        zap_leaf leaf;
        if (!zap_leaf_of(zf->leaf, block_size, &leaf))
            return ERR_IO;
        std::uint64_t chunk = zf->position % block_size;
        // Past the last chunk the cursor jumps to chunk 0 of the next block.
        if (chunk >= leaf.chunks) {
            zf->position = (block + 1) * block_size;
            continue;
        }
        // Moved on before the chunk is examined, so the next call resumes behind it whatever this
        // one returns.
        zf->position++;
        // The range test above already rules out a null result.
        const std::uint8_t *entry_chunk = zap_leaf_chunk(leaf, static_cast<std::uint32_t>(chunk));
        if (entry_chunk[0] != ZAP_CHUNK_ENTRY)
            continue;
        char name[DIR_NAME_SIZE];
        std::uint64_t value;
        if (!zap_leaf_name(leaf, entry_chunk, name, sizeof(name)) ||
            !zap_leaf_value(leaf, entry_chunk, &value))
            return ERR_IO;
        entry_of(value, name, entry);
        return 0;
    }
}

int zfs_readdir(file_slot *f, dir_entry *entry) {
    auto *zf = static_cast<zfs_file *>(f->fs_state);
    const zfs_pool *pool = pool_of(f);
    int error;
    // The error is reported ahead of ERR_NOTDIR, since a mode that could not be read proves
    // nothing.
    if ((mode_of(pool, zf->dnode, &error) & MODE_TYPE_MASK) != MODE_DIRECTORY || error != 0)
        return error != 0 ? error : ERR_NOTDIR;
    std::size_t block_size = dnode_block_size(zf->dnode);
    // The lower bound leaves room for the 72-byte header read below; the upper one limits the leaf
    // buffer.
    if (block_size < ZAP_MICRO_ENTRY_SIZE * 2 || block_size > ZFS_CACHE_BUFFER_SIZE)
        return ERR_IO;
    // Position 0 means a listing that is new or was rewound by a seek; both starts below move it
    // past the first block or header.
    if (zf->position == 0) {
        std::uint8_t header[ZAP_LEAF_COUNT_OFFSET + 8];
        if ((error = object_read(pool, zf->dnode, 0, header, sizeof(header))) != 0)
            return error;
        zf->zap_type = le64dec(header);
        if (zf->zap_type == ZAP_BLOCK_MICRO) {
            zf->position = ZAP_MICRO_ENTRY_SIZE;
        } else {
            zf->leaf_count = le64dec(header + ZAP_LEAF_COUNT_OFFSET);
            zf->position = block_size;
            if (zf->leaf == nullptr)
                zf->leaf = static_cast<std::uint8_t *>(malloc(block_size));
            if (zf->leaf == nullptr)
                return ERR_NOMEM;
            // Block 0 is never listed as a leaf, so 0 forces a fresh read after a rewind, when the
            // buffer is kept.
            zf->leaf_block = 0;
        }
    }
    if (zf->zap_type == ZAP_BLOCK_MICRO)
        return micro_next(pool, zf, block_size, entry);
    return fat_next(pool, zf, block_size, entry);
}

} // namespace

constinit const filesystem_ops zfs_ops = {
    .name = "zfs",
    .open = zfs_open,
    .close = zfs_close,
    .read = zfs_read,
    .write = zfs_write,
    .seek = zfs_seek,
    .stat = zfs_stat,
    .readdir = zfs_readdir,
};

} // namespace ldr
