// The "ext2fs" reader: read-only access to ext2 file systems through the slot's device, with
// one cached block per indirect level and one cached data block per open file; whole blocks
// that lie one after another on the device are read in runs, straight into the caller's
// buffer. Every number taken from the medium is checked before it moves a pointer or names a
// block.
#include "lib/libstand/block_read.h"
#include "lib/libstand/block_run.h"
#include "lib/libstand/byteorder.h"
#include "lib/libstand/device.h"
#include "lib/libstand/file.h"
#include "lib/libstand/path_walk.h"
#include "lib/libstand/seek_position.h"

namespace ldr {

namespace {

inline constexpr std::uint64_t SUPERBLOCK_OFFSET = 1024;
inline constexpr std::size_t SUPERBLOCK_SIZE = 1024;
inline constexpr std::uint16_t EXT2_MAGIC = 0xEF53;
inline constexpr std::uint32_t MAX_BLOCK_LOG = 6; // 64 KiB blocks at most
inline constexpr std::size_t GROUP_DESCRIPTOR_SIZE = 32;
inline constexpr std::size_t INODE_SIZE_USED = 128;
inline constexpr std::uint32_t ROOT_INODE = 2;
inline constexpr int DIRECT_BLOCKS = 12;
inline constexpr int INDIRECT_LEVELS = 3;
inline constexpr std::size_t PATH_MAX_LENGTH = 1024;
inline constexpr std::size_t FAST_LINK_MAX = 60; // the block array holds the text
inline constexpr std::size_t DIRENT_HEADER_SIZE = 8;
// Group descriptor tables beyond this cannot be meant for a loader's heap.
inline constexpr std::uint64_t DESCRIPTORS_MAX_BYTES = 16u << 20;

// Superblock field offsets.
inline constexpr std::size_t SB_BLOCKS_COUNT = 4;
inline constexpr std::size_t SB_FIRST_DATA_BLOCK = 20;
inline constexpr std::size_t SB_LOG_BLOCK_SIZE = 24;
inline constexpr std::size_t SB_LOG_FRAG_SIZE = 28;
inline constexpr std::size_t SB_BLOCKS_PER_GROUP = 32;
inline constexpr std::size_t SB_INODES_PER_GROUP = 40;
inline constexpr std::size_t SB_MAGIC = 56;
inline constexpr std::size_t SB_REVISION = 76;
inline constexpr std::size_t SB_INODE_SIZE = 88;

inline constexpr std::size_t GD_INODE_TABLE = 8;

// Inode field offsets.
inline constexpr std::size_t INODE_MODE = 0;
inline constexpr std::size_t INODE_UID = 2;
inline constexpr std::size_t INODE_SIZE = 4;
inline constexpr std::size_t INODE_GID = 24;
inline constexpr std::size_t INODE_SECTORS = 28;
inline constexpr std::size_t INODE_BLOCKS = 40;
inline constexpr std::size_t INODE_SIZE_HIGH = 108;

struct geometry {
    std::uint32_t blocks_count;
    std::uint32_t first_data_block;
    std::uint32_t blocks_per_group;
    std::uint32_t inodes_per_group;
    std::uint32_t groups;
    std::uint32_t block_shift;
    std::uint32_t block_size;
    std::uint32_t frag_size;
    std::uint32_t inode_size;
    std::uint32_t inodes_per_block;
    std::uint32_t device_blocks_per_block;
    std::uint64_t level_counts[INDIRECT_LEVELS]; // N, N^2, N^3
};

struct cached_block {
    std::uint8_t *buffer;
    std::size_t bytes;
    std::int64_t block; // -1: none
};

struct ext2_file {
    off_t position;
    geometry g;
    std::uint8_t *descriptors;
    std::uint32_t inumber;
    std::uint8_t inode[INODE_SIZE_USED];
    cached_block indirect[INDIRECT_LEVELS];
    cached_block data; // keyed by logical block of the current inode
};

ext2_file *state_of(file_slot *f) {
    return static_cast<ext2_file *>(f->fs_state);
}

std::uint16_t inode_mode(const ext2_file *fp) {
    return le16dec(fp->inode + INODE_MODE);
}
// A regular file's size has a high half (the large-file feature); other inodes keep their own
// field there.
std::uint64_t inode_size(const ext2_file *fp) {
    std::uint64_t high = (inode_mode(fp) & MODE_TYPE_MASK) == MODE_REGULAR
                             ? le32dec(fp->inode + INODE_SIZE_HIGH)
                             : 0;
    return high << 32 | le32dec(fp->inode + INODE_SIZE);
}
std::uint32_t inode_block(const ext2_file *fp, int i) {
    return le32dec(fp->inode + INODE_BLOCKS + 4 * i);
}

// Reads `size` bytes at file-system block `block`; a block past the end of the file system
// or a short transfer is an input/output error.
int read_fs_block(file_slot *f, const ext2_file *fp, std::uint64_t block, std::size_t size,
                  std::uint8_t *buffer) {
    if (block >= fp->g.blocks_count) {
        return ERR_IO;
    }
    progress_spinner();
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ, block * fp->g.device_blocks_per_block,
                                 size, buffer, &done);
    if (error != 0) {
        return error;
    }
    return done < size ? ERR_IO : 0;
}

// Reads and checks the superblock; ERR_INVAL when the medium holds no ext2 we can read.
int read_geometry(file_slot *f, geometry *g) {
    std::uint8_t sb[SUPERBLOCK_SIZE];
    progress_spinner();
    std::size_t done = 0;
    int error = f->dev->strategy(f->device_data, DEV_READ, SUPERBLOCK_OFFSET / DEV_BLOCK_SIZE,
                                 SUPERBLOCK_SIZE, sb, &done);
    if (error != 0) {
        return error;
    }
    if (done < SUPERBLOCK_SIZE || le16dec(sb + SB_MAGIC) != EXT2_MAGIC) {
        return ERR_INVAL;
    }
    std::uint32_t block_log = le32dec(sb + SB_LOG_BLOCK_SIZE);
    std::uint32_t frag_log = le32dec(sb + SB_LOG_FRAG_SIZE);
    *g = {};
    g->blocks_count = le32dec(sb + SB_BLOCKS_COUNT);
    g->first_data_block = le32dec(sb + SB_FIRST_DATA_BLOCK);
    g->blocks_per_group = le32dec(sb + SB_BLOCKS_PER_GROUP);
    g->inodes_per_group = le32dec(sb + SB_INODES_PER_GROUP);
    g->inode_size = le32dec(sb + SB_REVISION) == 0 ? INODE_SIZE_USED : le16dec(sb + SB_INODE_SIZE);
    if (block_log > MAX_BLOCK_LOG || frag_log > block_log || g->blocks_per_group == 0 ||
        g->inodes_per_group == 0 || g->first_data_block >= g->blocks_count) {
        return ERR_INVAL;
    }
    g->block_shift = 10 + block_log;
    g->block_size = 1u << g->block_shift;
    g->frag_size = 1024u << frag_log;
    if (g->inode_size < INODE_SIZE_USED || g->inode_size > g->block_size ||
        (g->inode_size & (g->inode_size - 1)) != 0) {
        return ERR_INVAL;
    }
    g->inodes_per_block = g->block_size / g->inode_size;
    g->device_blocks_per_block = g->block_size / DEV_BLOCK_SIZE;
    std::uint64_t n = g->block_size / 4;
    g->level_counts[0] = n;
    g->level_counts[1] = n * n;
    g->level_counts[2] = n * n * n;
    g->groups =
        (g->blocks_count - g->first_data_block + g->blocks_per_group - 1) / g->blocks_per_group;
    return 0;
}

int read_descriptors(file_slot *f, ext2_file *fp) {
    const geometry &g = fp->g;
    std::uint64_t per_block = g.block_size / GROUP_DESCRIPTOR_SIZE;
    std::uint64_t blocks = (g.groups + per_block - 1) / per_block;
    std::uint64_t bytes = blocks * g.block_size;
    if (bytes > DESCRIPTORS_MAX_BYTES) {
        return ERR_NOMEM;
    }
    std::uint64_t first = std::uint64_t{g.first_data_block} + 1;
    if (first + blocks > g.blocks_count) {
        return ERR_IO;
    }
    fp->descriptors = static_cast<std::uint8_t *>(malloc(static_cast<std::size_t>(bytes)));
    if (fp->descriptors == nullptr) {
        return ERR_NOMEM;
    }
    return read_fs_block(f, fp, first, static_cast<std::size_t>(bytes), fp->descriptors);
}

void forget_cached_blocks(ext2_file *fp) {
    for (cached_block &c : fp->indirect) {
        c.block = -1;
    }
    fp->data.block = -1;
}

// Makes inode `inumber` the current one, at position 0.
int read_inode(file_slot *f, ext2_file *fp, std::uint32_t inumber) {
    const geometry &g = fp->g;
    if (inumber == 0 || std::uint64_t{inumber} > std::uint64_t{g.groups} * g.inodes_per_group) {
        return ERR_IO;
    }
    std::uint32_t index = inumber - 1;
    std::uint32_t group = index / g.inodes_per_group;
    std::uint32_t in_group = index % g.inodes_per_group;
    std::uint64_t table = le32dec(fp->descriptors + group * GROUP_DESCRIPTOR_SIZE + GD_INODE_TABLE);
    // The data buffer serves as scratch: the cached data block is dropped anyway.
    forget_cached_blocks(fp);
    int error =
        read_fs_block(f, fp, table + in_group / g.inodes_per_block, g.block_size, fp->data.buffer);
    if (error != 0) {
        return error;
    }
    memcpy(fp->inode, fp->data.buffer + (in_group % g.inodes_per_block) * g.inode_size,
           INODE_SIZE_USED);
    fp->inumber = inumber;
    fp->position = 0;
    return 0;
}

// Maps logical block `b` of the current inode to a file-system block; 0 is a hole.
int map_block(file_slot *f, ext2_file *fp, std::uint64_t b, std::uint32_t *result) {
    if (b < DIRECT_BLOCKS) {
        *result = inode_block(fp, static_cast<int>(b));
        return 0;
    }
    b -= DIRECT_BLOCKS;
    int level = 0;
    while (b >= fp->g.level_counts[level]) {
        b -= fp->g.level_counts[level];
        if (++level == INDIRECT_LEVELS) {
            return ERR_FBIG;
        }
    }
    std::uint32_t pointer = inode_block(fp, DIRECT_BLOCKS + level);
    for (int k = level; k >= 0; k--) {
        if (pointer == 0) {
            *result = 0;
            return 0;
        }
        cached_block &c = fp->indirect[k];
        if (c.block != pointer) {
            c.block = -1;
            int error = read_fs_block(f, fp, pointer, fp->g.block_size, c.buffer);
            if (error != 0) {
                return error;
            }
            c.block = pointer;
            c.bytes = fp->g.block_size;
        }
        std::uint64_t index = b;
        if (k > 0) {
            index = b / fp->g.level_counts[k - 1];
            b %= fp->g.level_counts[k - 1];
        }
        pointer = le32dec(c.buffer + 4 * index);
    }
    *result = pointer;
    return 0;
}

struct map_context {
    file_slot *f;
    ext2_file *fp;
};

int map_for_run(void *context, std::uint64_t logical, std::uint64_t *block) {
    auto *c = static_cast<map_context *>(context);
    std::uint32_t found = 0;
    int error = map_block(c->f, c->fp, logical, &found);
    *block = found;
    return error;
}

// Reads the whole blocks at the position that lie one after another on the device, at most
// `size` bytes, straight into `out`: the bytes read in *read, 0 when the position starts no
// such run (the middle of a block, a hole, the file's partial last block, less than a block
// asked for), which leaves the bytes to the block-at-a-time path.
int read_run(file_slot *f, ext2_file *fp, std::uint8_t *out, std::size_t size, std::size_t *read) {
    const geometry &g = fp->g;
    auto position = static_cast<std::uint64_t>(fp->position);
    *read = 0;
    if ((position & (g.block_size - 1)) != 0) {
        return 0;
    }
    std::uint64_t bytes = inode_size(fp) - position;
    bytes = bytes < size ? bytes : size;
    bytes = bytes < RUN_MAX_BYTES ? bytes : RUN_MAX_BYTES;
    map_context context = {f, fp};
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    int error = find_run({map_for_run, &context}, position >> g.block_shift, bytes >> g.block_shift,
                         &first, &count);
    if (error != 0 || count == 0) {
        return error;
    }
    // A run that leaves the file system stops at its end; the block past it fails alone.
    if (first < g.blocks_count && count > g.blocks_count - first) {
        count = g.blocks_count - first;
    }
    std::size_t length = static_cast<std::size_t>(count) << g.block_shift;
    error = read_fs_block(f, fp, first, length, out);
    if (error == 0) {
        *read = length;
    }
    return error;
}

// The bytes of the current inode at the position, up to the end of their block or of the
// file: *data and *length (never 0 below the file's size).
int block_at_position(file_slot *f, ext2_file *fp, const std::uint8_t **data, std::size_t *length) {
    const geometry &g = fp->g;
    std::uint64_t position = static_cast<std::uint64_t>(fp->position);
    std::uint64_t size = inode_size(fp);
    if (position >= size) {
        return ERR_IO;
    }
    std::size_t offset = position & (g.block_size - 1);
    std::uint64_t logical = position >> g.block_shift;
    std::size_t block_length = g.block_size;
    if (logical < DIRECT_BLOCKS && (logical + 1) << g.block_shift > size) {
        std::size_t tail = size & (g.block_size - 1);
        block_length = (tail + g.frag_size - 1) & ~std::size_t{g.frag_size - 1};
    }
    if (fp->data.block != static_cast<std::int64_t>(logical)) {
        std::uint32_t block;
        int error = map_block(f, fp, logical, &block);
        if (error != 0) {
            return error;
        }
        fp->data.block = -1;
        if (block == 0) {
            memset(fp->data.buffer, 0, block_length);
        } else {
            error = read_fs_block(f, fp, block, block_length, fp->data.buffer);
            if (error != 0) {
                return error;
            }
        }
        fp->data.block = static_cast<std::int64_t>(logical);
        fp->data.bytes = block_length;
    }
    if (offset >= fp->data.bytes) {
        return ERR_IO;
    }
    std::size_t available = fp->data.bytes - offset;
    if (available > size - position) {
        available = static_cast<std::size_t>(size - position);
    }
    *data = fp->data.buffer + offset;
    *length = available;
    return 0;
}

// One directory entry at `at` within `length` bytes: its inode, record length and name.
struct dirent_view {
    std::uint32_t inumber;
    std::size_t record_length;
    std::uint8_t file_type;
    const char *name;
    std::size_t name_length;
};

int view_entry(const std::uint8_t *at, std::size_t length, dirent_view *e) {
    if (length < DIRENT_HEADER_SIZE) {
        return ERR_IO;
    }
    e->inumber = le32dec(at);
    e->record_length = le16dec(at + 4);
    e->name_length = at[6];
    e->file_type = at[7];
    e->name = reinterpret_cast<const char *>(at + DIRENT_HEADER_SIZE);
    if (e->record_length < DIRENT_HEADER_SIZE || e->record_length > length ||
        e->name_length > e->record_length - DIRENT_HEADER_SIZE) {
        return ERR_IO;
    }
    return 0;
}

// Looks `name` up in the current directory; the inode number in *found.
int search_directory(file_slot *f, ext2_file *fp, const char *name, std::size_t name_length,
                     std::uint32_t *found) {
    std::uint64_t size = inode_size(fp);
    fp->position = 0;
    while (static_cast<std::uint64_t>(fp->position) < size) {
        const std::uint8_t *data;
        std::size_t length;
        int error = block_at_position(f, fp, &data, &length);
        if (error != 0) {
            return error;
        }
        for (std::size_t at = 0; at < length;) {
            dirent_view e;
            error = view_entry(data + at, length - at, &e);
            if (error != 0) {
                return error;
            }
            if (e.inumber != 0 && e.name_length == name_length &&
                memcmp(e.name, name, name_length) == 0) {
                *found = e.inumber;
                return 0;
            }
            at += e.record_length;
        }
        fp->position += static_cast<off_t>(length);
    }
    return ERR_NOENT;
}

// Builds in *path the text of the current inode (a symbolic link) followed by `rest`.
int expand_link(file_slot *f, ext2_file *fp, const char *rest, char **path) {
    std::size_t link_length = inode_size(fp);
    std::size_t rest_length = strlen(rest);
    if (link_length + rest_length > PATH_MAX_LENGTH) {
        return ERR_NOENT;
    }
    bool in_inode = le32dec(fp->inode + INODE_SECTORS) == 0;
    if (in_inode && link_length > FAST_LINK_MAX) {
        return ERR_IO;
    }
    return link_then_rest(f, fp, in_inode, fp->inode + INODE_BLOCKS, link_length, rest,
                          block_at_position, path);
}

constexpr inode_walk_ops<ext2_file> WALK_OPS = {
    .root_inode = ROOT_INODE,
    .read_inode = read_inode,
    .inode_mode = inode_mode,
    .search_directory = search_directory,
    .expand_link = expand_link,
};

void release(ext2_file *fp) {
    for (cached_block &c : fp->indirect) {
        free(c.buffer);
    }
    free(fp->data.buffer);
    free(fp->descriptors);
    free(fp);
}

int ext2fs_open(const char *path, file_slot *f) {
    auto *fp = static_cast<ext2_file *>(calloc(1, sizeof(ext2_file)));
    if (fp == nullptr) {
        return ERR_NOMEM;
    }
    int error = read_geometry(f, &fp->g);
    if (error == 0) {
        error = read_descriptors(f, fp);
    }
    if (error == 0) {
        fp->data.buffer = static_cast<std::uint8_t *>(malloc(fp->g.block_size));
        for (cached_block &c : fp->indirect) {
            c.buffer = static_cast<std::uint8_t *>(malloc(fp->g.block_size));
            error = c.buffer == nullptr ? ERR_NOMEM : error;
        }
        error = fp->data.buffer == nullptr ? ERR_NOMEM : error;
    }
    char *copy = nullptr;
    if (error == 0) {
        copy = strdup(path);
        error = copy == nullptr ? ERR_NOMEM : 0;
    }
    if (error == 0) {
        error = walk_path(WALK_OPS, f, fp, copy);
    }
    if (error != 0) {
        release(fp);
        return error;
    }
    fp->position = 0;
    f->fs_state = fp;
    return 0;
}

int ext2fs_close(file_slot *f) {
    release(state_of(f));
    f->fs_state = nullptr;
    return 0;
}

constexpr block_read_ops<ext2_file> READ_OPS = {
    .file_size = inode_size,
    .read_run = read_run,
    .block_at_position = block_at_position,
};

int ext2fs_read(file_slot *f, void *buffer, std::size_t size, std::size_t *residual) {
    return read_blocks(READ_OPS, f, state_of(f), buffer, size, residual);
}

off_t ext2fs_seek(file_slot *f, off_t offset, int whence) {
    ext2_file *fp = state_of(f);
    off_t position =
        seek_position(fp->position, static_cast<off_t>(inode_size(fp)), offset, whence);
    if (position >= 0) {
        fp->position = position;
    }
    return position;
}

int ext2fs_stat(file_slot *f, file_stat *st) {
    const ext2_file *fp = state_of(f);
    st->mode = inode_mode(fp);
    st->uid = le16dec(fp->inode + INODE_UID);
    st->gid = le16dec(fp->inode + INODE_GID);
    st->size = inode_size(fp);
    return 0;
}

std::uint8_t entry_type(std::uint8_t file_type) {
    constexpr std::uint8_t types[] = {DIRENT_UNKNOWN,   DIRENT_REGULAR, DIRENT_DIRECTORY,
                                      DIRENT_CHARACTER, DIRENT_BLOCK,   DIRENT_FIFO,
                                      DIRENT_SOCKET,    DIRENT_LINK};
    return file_type < sizeof types ? types[file_type] : DIRENT_UNKNOWN;
}

int ext2fs_readdir(file_slot *f, dir_entry *entry) {
    ext2_file *fp = state_of(f);
    for (;;) {
        if (static_cast<std::uint64_t>(fp->position) >= inode_size(fp)) {
            return ERR_NOENT;
        }
        const std::uint8_t *data;
        std::size_t length;
        int error = block_at_position(f, fp, &data, &length);
        if (error != 0) {
            return error;
        }
        dirent_view e;
        error = view_entry(data, length, &e);
        if (error != 0) {
            return error;
        }
        fp->position += static_cast<off_t>(e.record_length);
        if (e.inumber == 0) {
            continue;
        }
        entry->type = entry_type(e.file_type);
        memcpy(entry->name, e.name, e.name_length);
        entry->name[e.name_length] = '\0';
        return 0;
    }
}

} // namespace

constinit const filesystem_ops ext2fs_ops = {
    .name = "ext2fs",
    .open = ext2fs_open,
    .close = ext2fs_close,
    .read = ext2fs_read,
    .write = write_unsupported,
    .seek = ext2fs_seek,
    .stat = ext2fs_stat,
    .readdir = ext2fs_readdir,
};

} // namespace ldr
